// This system's stand-in for a vendor's push service: a random channel
// token (the "device token") kept in the secret store, and a long poll to
// the relay that hands on what arrives. The token is a bearer secret: it
// is never logged, and goes to the relay only in request bodies.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "platform/secret_store.h"

namespace norvo::platform {

struct PushChannelOptions {
  std::string base;       // the relay's https origin and path, e.g. "https://host:8443/relay"
  std::string caFile;     // PEM; empty: the system's CAs
  std::string pinnedKey;  // "sha256//<base64>"; empty: none
  std::chrono::seconds wait{25};
  std::chrono::milliseconds firstBackoff{500};
  std::chrono::milliseconds maxBackoff{60000};
};

// The relay this device listens on, as the file kRelaySettingsFile in the
// data folder names it, for the app and the notification service alike:
//
//   {"relay": "https://host:port/relay", "ca_file": "<PEM path>", "pinned_key": "sha256//<base64>"}
//
// Only "relay" is required, and it must be https. No file: no relay, and
// nobody holds a channel.
inline constexpr std::string_view kRelaySettingsFile = "push-relay.json";
[[nodiscard]] base::Result<std::optional<PushChannelOptions>> readRelaySettings(const std::string& dataFolder);

// Sets on a curl handle what every request to the relay shares: https
// only, verification on, the given CA or pinned key, a time limit, and
// `body` collected into `*into`.
void setRelayRequest(void* curl, const std::string& url, const std::string& caFile, const std::string& pinnedKey,
                     long timeoutSeconds, std::string* into);

class PushChannel {
 public:
  // `payload` is one message as the relay delivered it: {"challenge": …}
  // goes to `onChallenge`, a host's notice to `onNotice`.
  using Handler = std::function<void(const std::string& payload)>;
  PushChannel(SecretStore& secrets, PushChannelOptions options, Handler onChallenge, Handler onNotice);
  ~PushChannel();
  PushChannel(const PushChannel&) = delete;
  PushChannel& operator=(const PushChannel&) = delete;

  // The token, made (256 random bits as 64 lowercase hex digits) and kept
  // on first use; one of another form, kept by an older build, is made anew.
  // The relay knows the channel by this text.
  base::Result<std::string> deviceToken();
  // The token's 32 bytes: what the push registration is given as the device
  // token, which it writes as lowercase hex, the text the channel polls with.
  base::Result<std::string> deviceTokenBytes();
  // Holds the poll open on a thread of its own until stop(), reconnecting
  // with doubling waits after failures.
  base::Status start();
  void stop();

 private:
  void run(std::string token);
  // One poll; false when the relay could not be reached or refused.
  bool pollOnce(const std::string& token);

  SecretStore& secrets_;
  PushChannelOptions options_;
  Handler onChallenge_, onNotice_;
  std::int64_t after_ = 0;  // the last message handed on
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
  std::atomic<bool> cancel_{false};
};

}  // namespace norvo::platform
