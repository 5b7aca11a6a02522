// Trust in host keys. The core's own file ("known_hosts" in the app's data
// folder) is read and written here; the user's known_hosts files are only
// read. Both are OpenSSH known_hosts files: patterns with * ? and !, several
// names per line, hashed names, "[host]:port" off port 22, and the markers
// @revoked and @cert-authority.
//
// Differences from OpenSSH's reading, on purpose: a @cert-authority line
// never matches a plain host key (host certificates are not checked), so
// such a host is asked about as new; a line that does not parse is skipped,
// as OpenSSH skips it, and only a file that cannot be read fails a check.
//
// The own file only grows by appended lines (one "name type base64" per
// trusted key) and shrinks only through forget(), which rewrites it through
// a temporary sibling of a name of its own. One lock serialises every
// read-modify-write of it in this process.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/sshc/key_lines.h"
#include "core/sshc/prompter.h"
#include "core/sshc/route.h"

namespace norvo::sshc {

inline constexpr std::size_t kMaxKnownHostsLine = 64 * 1024;
// The code of a changed host key's error, so callers can tell it apart.
inline constexpr int kHostKeyChangedCode = -4113;

struct TrustedKey {
  std::string host;  // as the file names it
  PublicKey key;
};

// A host presented another key than the one its known-hosts entries hold.
struct HostKeyChanged {
  std::string host;  // the hop's known-hosts name
  PublicKey key;     // presented
  PublicKey trusted;
  std::string trustedFile;

  std::string message() const;
};

class KnownHosts {
 public:
  // `own` empty: nothing is written or listed, and a trusted key holds for
  // one connection only. `onChange` runs after a login's trust added a line.
  explicit KnownHosts(std::string own, std::function<void()> onChange = {})
      : own_(std::move(own)), onChange_(std::move(onChange)) {}

  const std::string& own() const { return own_; }

  // The own file, then the hop's files; each that is named and exists.
  std::vector<std::string> files(const Hop& hop) const;
  // The host-key algorithms to accept from the hop, most wanted first; empty
  // for the SSH client's default list.
  std::vector<std::string> algorithms(const Hop& hop) const;

  // The host-key check of a hop's handshake. Accepts a key a file trusts;
  // refuses a revoked or changed one (`changed` filled for the latter); asks
  // the prompter about a new one and writes the trust to the own file.
  [[nodiscard]] base::Status check(Prompter& prompter, const Hop& hop, const base::Context& ctx, const PublicKey& key,
                                   HostKeyChanged* changed = nullptr);

  // Trusts one key; runs onChange when a line was added.
  [[nodiscard]] base::Status add(const std::string& name, const PublicKey& key);
  // Trusts keys that other devices trusted; runs no onChange.
  [[nodiscard]] base::Status trust(const std::vector<TrustedKey>& keys);
  // Every plain one-name line of the own file, in file order.
  [[nodiscard]] base::Result<std::vector<TrustedKey>> trusted() const;
  // Removes the name's lines from the own file, only those of `key` when given.
  [[nodiscard]] base::Status forget(const std::string& name, const std::optional<PublicKey>& key);

  // The plain names that already hold `key` in `files`, first seen first.
  static std::vector<std::string> knownAs(const std::vector<std::string>& files, const PublicKey& key);
  // "rsa-sha2-512", "rsa-sha2-256", "ssh-rsa" for an RSA key; else its own type.
  static std::vector<std::string> algorithmsFor(const PublicKey& key);

 private:
  // Appends the keys not yet in the own file; whether lines were added.
  base::Result<bool> trustLines(const std::vector<TrustedKey>& keys);

  const std::string own_;
  const std::function<void()> onChange_;
  mutable std::mutex mu_;  // every read-modify-write of own_
};

// Whether a host name from another device may be trusted: a plain name or
// "[host]:port", with no blanks, control characters, *?!, or a leading | or @.
bool trustableName(std::string_view name);

// The lines of a file; none for a missing file. A line of 64 KiB or more
// is an error.
[[nodiscard]] base::Result<std::vector<std::string>> readLines(const std::string& path);

}  // namespace norvo::sshc
