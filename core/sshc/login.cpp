/*
 * Keeps a locked record of how one login went, turns its failure into an error that names the hop,
 * and encodes the device key's signature for SSH. The marks only accumulate, and how() reports the
 * strongest one. deviceSignature() passes Ed25519 bytes through but builds a P-256 blob from two
 * mpint() calls.
 */
#include "core/sshc/login.h"

#include <fmt/format.h>

#include "core/sshc/known_hosts.h"
#include "core/sshc/prompter.h"

namespace norvo::sshc {

void Login::stop(base::Error error) {
  std::lock_guard lock(mu_);
  if (!stopped_) stopped_ = std::move(error);
}

std::optional<base::Error> Login::stoppedBy() const {
  std::lock_guard lock(mu_);
  return stopped_;
}

void Login::mark(bool keySigned, bool typed) {
  std::lock_guard lock(mu_);
  keySigned_ = keySigned_ || keySigned;
  typed_ = typed_ || typed;
}

void Login::markDevice() {
  std::lock_guard lock(mu_);
  // A device key counts as a key too, so signedWithKey() turns true and typedOnly() false.
  keySigned_ = deviceSigned_ = true;
}

bool Login::signedWithKey() const {
  std::lock_guard lock(mu_);
  return keySigned_;
}

bool Login::typedOnly() const {
  std::lock_guard lock(mu_);
  return typed_ && !keySigned_;
}

std::string Login::how() const {
  std::lock_guard lock(mu_);
  // Tested before keySigned_, which markDevice() also sets and which would otherwise hide this
  // answer.
  if (deviceSigned_) return "with this device's key";
  if (keySigned_) return "with a key";
  if (typed_) return "with what was typed";
  return "without a key or a password";
}

base::Error loginError(const base::Error& error, const Hop& hop) {
  if (isCancelled(error) || error.findCode(kHostKeyChangedCode) != nullptr) return error;
  // The refusal is recognised by its wording alone; any other text gets the plain wrap below,
  // without kLoginRefusedCode.
  if (error.text().find("unable to authenticate") != std::string::npos)
    return base::Error(fmt::format("{} did not let this device log in ({})", hop.label(), error.text()),
                       kLoginRefusedCode);
  return base::Error(hop.label(), error);
}

std::string mpint(std::string_view n) {
  while (!n.empty() && n.front() == '\0') n.remove_prefix(1);
  std::string body;
  // A set top bit would make the mpint negative, so 0x80 is sent as 00 80 with length 2.
  if (!n.empty() && (static_cast<unsigned char>(n.front()) & 0x80) != 0) body += '\0';
  body += n;
  std::string out(4, '\0');
  auto len = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((len >> (24 - 8 * i)) & 0xff);
  return out + body;
}

base::Result<Signature> deviceSignature(const PublicKey& device, std::string_view raw) {
  if (device.type == "ssh-ed25519") {
    if (raw.size() != 64) return base::fail(fmt::format("an Ed25519 signature of {} bytes, want 64", raw.size()));
    return Signature{"ssh-ed25519", std::string(raw)};
  }
  if (device.type == "ecdsa-sha2-nistp256") {
    if (raw.size() != 64) return base::fail(fmt::format("a P-256 signature of {} bytes, want 64", raw.size()));
    return Signature{"ecdsa-sha2-nistp256", mpint(raw.substr(0, 32)) + mpint(raw.substr(32))};
  }
  return base::fail(fmt::format("a device key of type {}", device.type));
}

std::string tilde(const std::string& path, const std::string& home) {
  // The slash keeps /home/me from matching /home/meow, and substr leaves it in place after the
  // "~".
  if (!home.empty() && path.starts_with(home + "/")) return "~" + path.substr(home.size());
  return path;
}

}  // namespace norvo::sshc
