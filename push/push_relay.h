// This device's client of the push relay's device API, over libcurl.
// Every request is signed over PushWire::signingBytes, stamped with the
// relay's time as learned from its answers, and sent once more when the
// relay refuses it for its time.
//
// TLS verification always stays on: the relay's certificate is the one
// pinned when first met (its SHA-256), or one the CA the user gave signed,
// or one the system's CAs signed.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "platform/push_channel.h"

namespace norvo::push {

struct PushDeviceStatus {
  bool active = false;
  bool broken = false;
  std::vector<std::string> keys;
  bool operator==(const PushDeviceStatus&) const = default;
};

struct PushError {
  enum class Kind { tokenRefused, refused, unknownDevice, badAnswer };
  Kind kind = Kind::badAnswer;
  int status = 0;        // refused
  std::string code;      // refused
  std::string message;   // tokenRefused
  bool operator==(const PushError&) const = default;

  static PushError tokenRefused(std::string message) { return {Kind::tokenRefused, 0, {}, std::move(message)}; }
  static PushError refused(int status, std::string code) { return {Kind::refused, status, std::move(code), {}}; }
  static PushError unknownDevice() { return {Kind::unknownDevice, 0, {}, {}}; }
  static PushError badAnswer() { return {Kind::badAnswer, 0, {}, {}}; }
};

// A relay's refusal, or the transport's own failure (no network, time-out, TLS).
using PushFailure = std::variant<PushError, base::Error>;
template <typename T>
using PushResult = std::expected<T, PushFailure>;

using platform::RelayTrust;

class PushRelay {
 public:
  // `base` is an https origin, possibly with a path ("https://relay.example/relay").
  PushRelay(std::string base, RelayTrust trust, std::string userAgent);
  ~PushRelay();
  PushRelay(const PushRelay&) = delete;
  PushRelay& operator=(const PushRelay&) = delete;

  // `management` and `key` are Ed25519 seeds; `withdrawal` and `publicKey` raw public keys.
  PushResult<std::string> registerDevice(const std::string& token, const std::string& environment,
                                         const std::string& management, const std::string& withdrawalPublic);
  PushResult<void> activate(const std::string& deviceID, const std::string& challenge, const std::string& management);
  // (active, challenged)
  PushResult<std::pair<bool, bool>> refresh(const std::string& deviceID, const std::string& token,
                                            const std::string& environment, const std::string& management);
  PushResult<PushDeviceStatus> status(const std::string& deviceID, const std::string& management);
  PushResult<void> addKey(const std::string& deviceID, const std::string& publicKey, const std::string& management);
  PushResult<void> removeKey(const std::string& deviceID, const std::string& keyID, const std::string& management);
  PushResult<void> withdraw(const std::string& deviceID, const std::string& key);

  // The base address as given.
  const std::string& base() const { return base_; }
  const RelayTrust& trust() const { return trust_; }
  // The relay's clock minus this device's, in seconds, as last learned.
  std::int64_t offset() const { return offset_.load(); }

  struct Answer {
    int status = 0;
    std::string body;
  };

 private:
  base::Result<Answer> send(const std::string& method, const std::string& path, const std::string& body,
                            const std::string& key);
  // `send`, then once more when refused for the time.
  base::Result<Answer> exchange(const std::string& method, const std::string& path, const std::string& body,
                                const std::string& key);

  std::string base_;
  RelayTrust trust_;
  std::string userAgent_;
  std::atomic<std::int64_t> offset_{0};
  std::mutex curlMu_;  // one connection, kept open between requests
  void* curl_ = nullptr;
};

}  // namespace norvo::push
