// The keys a login offers, one signer each:
//
//   FileSigner     a key file, unlocked (its passphrase asked for) the first
//                  time the host would take its key; libssh signs with it.
//   MarkingSigner  a key of the user's agent, signed by that agent.
//   DeviceSigner   this device's key, which never leaves the app: the data
//                  goes to the app as a question and the raw answer becomes
//                  an SSH signature (deviceSignature).
//
// The last two reach libssh through the in-process agent (agent.h). Each
// reports, once the host took its key, "<label> took ..." and marks the
// login when it signed. A question that fails (declined, withdrawn, the
// attempt ended) stops the login; a device signature of the wrong form
// fails only that key.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/context.h"
#include "core/sshc/agent.h"
#include "core/sshc/key_files.h"
#include "core/sshc/login.h"

namespace norvo::sshc {

// Reports that the host took a key.
using Took = std::function<void()>;

class FileSigner {
 public:
  using Unlock = std::function<base::Result<KeyPtr>(KeyPtr ready)>;
  FileSigner(std::string path, PublicKey key, KeyPtr ready, std::shared_ptr<Login> login, Took took, Unlock unlock);

  const std::string& path() const { return path_; }
  const PublicKey& publicKey() const { return public_; }
  // The private key to sign with: the first call reports `took` and unlocks.
  // A failure stops the login; a later call reports and asks again.
  [[nodiscard]] base::Result<ssh_key> key();
  // The host got a signature.
  void signedOnce() { login_->mark(true, false); }

 private:
  const std::string path_;
  const PublicKey public_;
  const std::shared_ptr<Login> login_;
  const Took took_;
  const Unlock unlock_;
  std::mutex mu_;
  KeyPtr ready_;   // mu_: the key that needs no passphrase, until unlocked
  KeyPtr signer_;  // mu_: the unlocked key
};

class MarkingSigner final : public Signer {
 public:
  MarkingSigner(std::shared_ptr<AgentClient> agent, PublicKey key, std::shared_ptr<Login> login, Took took)
      : agent_(std::move(agent)), key_(std::move(key)), login_(std::move(login)), took_(std::move(took)) {}
  PublicKey publicKey() const override { return key_; }
  base::Result<std::string> sign(std::string_view data, std::uint32_t flags) override;

 private:
  const std::shared_ptr<AgentClient> agent_;
  const PublicKey key_;
  const std::shared_ptr<Login> login_;
  const Took took_;
};

class DeviceSigner final : public Signer {
 public:
  // The raw signature bytes the app returns for `data`.
  using Sign = std::function<base::Result<std::string>(std::string_view data)>;
  DeviceSigner(PublicKey key, std::shared_ptr<Login> login, Took took, Sign sign)
      : key_(std::move(key)), login_(std::move(login)), took_(std::move(took)), sign_(std::move(sign)) {}
  PublicKey publicKey() const override { return key_; }
  // The key's own format whatever `flags` ask.
  base::Result<std::string> sign(std::string_view data, std::uint32_t flags) override;

 private:
  const PublicKey key_;
  const std::shared_ptr<Login> login_;
  const Took took_;
  const Sign sign_;
};

}  // namespace norvo::sshc
