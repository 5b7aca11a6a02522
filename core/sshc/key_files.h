// Private key files: OpenSSH's own format ("openssh-key-v1"), PEM and
// PKCS#8, each with or without a passphrase. libssh reads them but reports
// a wrong passphrase as it reports any other fault, so whether a file is
// encrypted is told from its header: openssh-key-v1 with a cipher other
// than "none", PEM's "Proc-Type: 4,ENCRYPTED", or "BEGIN ENCRYPTED PRIVATE
// KEY". A file is read once per login and its passphrase asked for only
// when the host would take its key.
#pragma once

#include <libssh/libssh.h>

#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "core/sshc/key_lines.h"
#include "core/sshc/prompter.h"

namespace norvo::sshc {

inline constexpr int kPassphraseTries = 3;

struct KeyFree {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
using KeyPtr = std::unique_ptr<ssh_key_struct, KeyFree>;

// Whether the file's header says it needs a passphrase.
bool encrypted(std::string_view file);

// What a key file offers before any passphrase.
struct KeyFile {
  std::optional<PublicKey> key;  // none: the file is skipped
  KeyPtr ready;                  // the private key when it needs no passphrase
};

// The file's public key: from the file itself when it needs no passphrase,
// else from "<path>.pub", else from an openssh-key-v1 file's clear part.
KeyFile publicKeyOf(const std::string& path, const std::string& file);

// The file's private key, asking `prompter` (for `host`, the hop's label)
// for its passphrase when there is no ready key: up to three times while
// the passphrase is wrong. A failed question returns its error unchanged.
[[nodiscard]] base::Result<KeyPtr> unlock(const base::Context& ctx, const std::string& host, const std::string& path,
                                          const std::string& file, KeyPtr ready, Prompter& prompter);

// A libssh key from a public key's wire form.
KeyPtr importPublic(const PublicKey& key);
// The public key of a libssh key.
[[nodiscard]] base::Result<PublicKey> publicOf(ssh_key key);

}  // namespace norvo::sshc
