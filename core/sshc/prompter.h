// How the SSH layer reaches the user without knowing the app: a Prompter
// asks (trust a host key, type a secret, sign with the device key) and a
// Tracer takes progress lines. A prompter that is also a Tracer gets the
// progress lines; one that is not gets none.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/sshc/key_lines.h"

namespace norvo::sshc {

// The message of the error a declined (or unaskable) question gives.
inline constexpr const char* kCancelled = "cancelled";
inline base::Error errCancelled() { return base::Error(kCancelled); }
// Whether `error`, or any error it wraps, is the declined question.
inline bool isCancelled(const base::Error& error) { return error.has(kCancelled); }

// The stages of progress lines.
enum Stage : int { kStageReaching = 1, kStageHostKey = 2, kStageLogin = 3 };

// What the user is asked about a host key no file trusts yet.
struct KeyQuestion {
  std::string host;  // the hop's label
  PublicKey key;
  std::vector<std::string> knownAs;  // plain names the same key is known under
};

// A secret to type: a password, a key's passphrase or a host's prompt.
struct Secret {
  enum class Kind { kUnspecified = 0, kPassword = 1, kPassphrase = 2, kPrompt = 3 };
  Kind kind = Kind::kUnspecified;
  std::string prompt;
  bool echo = false;
  std::string name;
  std::string instruction;
};

class Tracer {
 public:
  virtual ~Tracer() = default;
  virtual void trace(int stage, const std::string& line) = 0;
};

struct HostKeyChanged;

class Prompter {
 public:
  virtual ~Prompter() = default;
  // The typed text.
  virtual base::Result<std::string> secret(const base::Context& ctx, const std::string& host, const Secret& secret) = 0;
  // Raw signature bytes over `data` for a forwarded agent's request.
  virtual base::Result<std::string> signForwarded(const base::Context& ctx, const std::string& host,
                                                  const std::string& data, const std::string& purpose) = 0;
  // Raw signature bytes of this device's key over `data`.
  virtual base::Result<std::string> signWithDeviceKey(const base::Context& ctx, const std::string& host,
                                                      const std::string& data) = 0;
  // Whether to trust a new host key.
  virtual base::Result<bool> trustHostKey(const base::Context& ctx, const KeyQuestion& question) = 0;
  // A hop presented another key than the trusted one and was refused; the
  // app hears of it so that it can offer to forget the old key.
  virtual void hostKeyChanged(const HostKeyChanged&) {}
};

// Sends a progress line when the prompter is also a tracer.
inline void trace(Prompter& prompter, int stage, const std::string& line) {
  if (auto* tracer = dynamic_cast<Tracer*>(&prompter)) tracer->trace(stage, line);
}

// Declines every question at once and trusts no new host key; a prompter
// that answers only some questions overrides those.
class Declining : public Prompter {
 public:
  base::Result<std::string> secret(const base::Context&, const std::string&, const Secret&) override {
    return std::unexpected(errCancelled());
  }
  base::Result<std::string> signForwarded(const base::Context&, const std::string&, const std::string&,
                                          const std::string&) override {
    return std::unexpected(errCancelled());
  }
  base::Result<std::string> signWithDeviceKey(const base::Context&, const std::string&, const std::string&) override {
    return std::unexpected(errCancelled());
  }
  base::Result<bool> trustHostKey(const base::Context&, const KeyQuestion&) override { return false; }
};

// Where no question may be asked. It reports no progress.
class Silent final : public Declining {};

}  // namespace norvo::sshc
