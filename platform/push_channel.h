// This system's stand-in for a vendor's push service: a random channel
// token (the "device token") kept in the secret store, and a long poll to
// the relay that hands on what arrives. The token is a bearer secret: it
// is never logged, goes to the relay only in request bodies, and the relay
// keeps only its hash. The relay holds a channel only for a token that a
// device registered: until then polls are refused, and the channel waits
// (longer each time) or until poke().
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

// How the relay's certificate is checked. Verification always stays on.
struct RelayTrust {
  std::string fingerprint;  // "AB:CD:…": exactly this certificate, pinned when first met
  std::string caFile;       // PEM: a certificate these CAs signed for the relay's name
  // Both empty: one the system's CAs signed for the relay's name.
  bool operator==(const RelayTrust&) const = default;
  static RelayTrust pinned(std::string fingerprint) { return {std::move(fingerprint), {}}; }
  static RelayTrust signedBy(std::string caFile) { return {{}, std::move(caFile)}; }
};

struct PushChannelOptions {
  std::string base;  // the relay's https origin and path, e.g. "https://host:8443/relay"
  RelayTrust trust;
  std::chrono::seconds wait{25};
  std::chrono::milliseconds firstBackoff{500};
  std::chrono::milliseconds maxBackoff{60000};
};

// The relay this device listens on, as the app writes it into the file
// kRelaySettingsFile of the data folder once the user set it and trusted
// its certificate, for the app and the notification service alike:
//
//   {"relay": "https://host:port/relay", "fingerprint": "AB:CD:…", "ca_file": "<PEM path>"}
//
// "relay" is required, and it must be https. No file: no relay, and nobody
// holds a channel.
inline constexpr std::string_view kRelaySettingsFile = "push-relay.json";
[[nodiscard]] base::Result<std::optional<PushChannelOptions>> readRelaySettings(const std::string& dataFolder);
// Writes the file (0600); a relay of "" removes it.
[[nodiscard]] base::Status writeRelaySettings(const std::string& dataFolder, const std::string& relay,
                                              const RelayTrust& trust);

// Whether a relay answers at `base` when checked as `trust` says (its time
// request, which carries nothing of the device); else why not, as the user
// reads it.
[[nodiscard]] base::Status reachRelay(const std::string& base, const RelayTrust& trust);

struct PinCheck;
// Sets on a curl handle what every request to the relay shares: https
// only, verification on, the relay checked as `trust` says (through
// `check`, which must outlive the exchange), a time limit, and the body
// collected into `*into`.
void setRelayRequest(void* curl, const std::string& url, const RelayTrust& trust, PinCheck* check,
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
  // Ends the wait after a failure at once: the device just registered.
  void poke();
  // Told, on the channel's thread, why the last poll failed (empty once
  // one succeeds again); never names the token.
  std::function<void(const std::string& problem)> onProblem;

 private:
  void run(std::string token);
  // One poll; false when the relay could not be reached or refused.
  bool pollOnce(const std::string& token);
  // Hands a changed problem to onProblem.
  void tell(std::string problem);

  SecretStore& secrets_;
  PushChannelOptions options_;
  Handler onChallenge_, onNotice_;
  std::int64_t after_ = 0;  // the last message handed on
  std::string problem_;     // as last told; the channel's thread only
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool poked_ = false;
  std::thread thread_;
  std::atomic<bool> cancel_{false};
};

}  // namespace norvo::platform
