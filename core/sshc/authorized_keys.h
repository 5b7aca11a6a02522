// The core's one reader and writer of a host's ~/.ssh/authorized_keys.
//
// Every change is one script run through the login-shell bootstrap
// (remote.h) on a session of its own, with the key text on the script's
// standard input, so no key ever stands on a command line. Nothing is kept
// between calls: each call reads the file afresh, and what a call did on
// the host before an error stays done.
//
// A key is named by its blob text: the padded standard Base64 of its wire
// form. Two lines hold the same key when their blob texts are equal,
// whatever their options and comments; a key counts as installed only on a
// line with the options it was wanted with. Lines that the app puts on for a
// team end their comment with "norvo-" tag words (team, member, device,
// kind) in any order, the last of a tag winning.
#pragma once

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/sshc/agent.h"
#include "core/sshc/client.h"

namespace norvo::sshc {

// The longest line read; a longer one ends the reading.
inline constexpr std::size_t kMaxKeyLine = 1 << 20;

// The command a listing key may run, whatever the client asks.
inline constexpr const char* kListingCommand = "$HOME/.local/share/tovrel/current/tovrel-keeper list";

struct Tags {
  std::string team, member, device, kind;
};

// One tagged line as read from the host.
struct TaggedKey {
  std::string member, device, kind;
  std::string comment;  // the words before the tags, joined by single spaces
  std::string blob;
  std::string line;  // exactly as in the file, without its line ending
};

struct OtherKeysRequest {
  std::string team;
  std::vector<std::string> add;         // tagged login lines
  std::vector<std::string> addListing;  // tagged listing lines, put on behind the listing command
  std::vector<std::string> removeMembers;
  std::vector<std::string> removeTagged;  // blob texts
  std::vector<std::string> keep;          // blob texts never taken off
  std::vector<std::string> check;         // blob texts whose presence is reported
};

struct OtherKeysResult {
  std::vector<std::string> present;
  std::vector<TaggedKey> tagged;
  std::vector<std::string> broader;  // see Installed
};

// What an install left beside the line it wanted.
struct Installed {
  // Plain lines holding the key that a line with options (a listing line)
  // was put on for: sshd lets the key log in by them with full rights. They
  // are the user's and stay; the app says so.
  std::vector<std::string> broader;
};

// The comment without its trailing "norvo-" words, and those words in order.
std::pair<std::string, std::vector<std::string>> splitTags(std::string_view comment);
Tags tagsOf(std::string_view comment);

// A teammate's line: one line, a key, no options.
[[nodiscard]] base::Status plainKeyLine(std::string_view line);
// plainKeyLine, then tagged with `team`, a member, a device and `kind`.
[[nodiscard]] base::Status memberLine(std::string_view line, std::string_view team, std::string_view kind);

// The team's tagged lines of a file's text, in file order.
std::vector<TaggedKey> taggedIn(std::string_view text, std::string_view team);
// The blob texts of every key line.
std::set<std::string> keysIn(std::string_view text);
// The lines holding a key of `blobs` that is not in `keep`, in file order.
std::vector<std::string> linesHolding(std::string_view text, const std::vector<std::string>& blobs,
                                      const std::vector<std::string>& keep);
// `line` behind "restrict,command=" and the quoted listing command.
std::string listingLine(std::string_view line);

// The host's file; empty when there is none.
[[nodiscard]] base::Result<std::string> readKeys(const std::shared_ptr<Client>& client);
// Adds `line` unless a line with its key and its options is there already,
// taking the `retired` keys off in the same step.
[[nodiscard]] base::Result<Installed> installKey(const std::shared_ptr<Client>& client, std::string_view line,
                                                 const std::vector<std::string>& retired);
// Takes every line holding a key of `blobs` (but those of `keep`) off; the
// number of lines taken off.
[[nodiscard]] base::Result<int> removeKeys(const std::shared_ptr<Client>& client, const std::vector<std::string>& blobs,
                                           const std::vector<std::string>& keep);
// One team's edit of the host: check, remove, add, report.
[[nodiscard]] base::Result<OtherKeysResult> otherKeys(const std::shared_ptr<Client>& client,
                                                      const OtherKeysRequest& request);
// The output of "list" on a client that logged in with a listing key.
[[nodiscard]] base::Result<std::string> runListing(const std::shared_ptr<Client>& client);

// Logs in with a listing key whose private half stays with the app: `sign`
// returns the raw signature bytes, made an SSH signature here.
class ListingSigner final : public Signer {
 public:
  using Sign = std::function<base::Result<std::string>(std::string_view data)>;
  ListingSigner(PublicKey key, Sign sign) : key_(std::move(key)), sign_(std::move(sign)) {}
  PublicKey publicKey() const override { return key_; }
  base::Result<std::string> sign(std::string_view data, std::uint32_t flags) override;

 private:
  const PublicKey key_;
  const Sign sign_;
};

}  // namespace norvo::sshc
