#include "core/sshc/signers.h"

#include "core/sshc/wire.h"

namespace norvo::sshc {

FileSigner::FileSigner(std::string path, PublicKey key, KeyPtr ready, std::shared_ptr<Login> login, Took took,
                       Unlock unlock)
    : path_(std::move(path)),
      public_(std::move(key)),
      login_(std::move(login)),
      took_(std::move(took)),
      unlock_(std::move(unlock)),
      ready_(std::move(ready)) {}

base::Result<ssh_key> FileSigner::key() {
  std::lock_guard lock(mu_);
  if (!signer_) {
    took_();
    auto unlocked = unlock_(std::move(ready_));
    if (!unlocked) {
      login_->stop(unlocked.error());
      return std::unexpected(unlocked.error());
    }
    signer_ = std::move(*unlocked);
  }
  return signer_.get();
}

base::Result<std::string> MarkingSigner::sign(std::string_view data, std::uint32_t flags) {
  took_();
  NORVO_ASSIGN_OR_RETURN(std::string signature, agent_->sign(key_, data, flags));
  login_->mark(true, false);
  return signature;
}

base::Result<std::string> DeviceSigner::sign(std::string_view data, std::uint32_t) {
  took_();
  auto raw = sign_(data);
  if (!raw) {
    login_->stop(raw.error());
    return std::unexpected(raw.error());
  }
  NORVO_ASSIGN_OR_RETURN(Signature signature, deviceSignature(key_, *raw));
  login_->markDevice();
  std::string out;
  wire::putString(out, signature.format);
  wire::putString(out, signature.blob);
  return out;
}

}  // namespace norvo::sshc
