// The push relay: devices register a channel token and two Ed25519 keys,
// name the host signing keys that may reach them, and hosts post sealed
// notices, which the relay hands to the device's channel as posted (so the
// device can check the host's signature itself).
//
//   POST   /v1/devices                      {environment, management, token, withdrawal} → 201 {device_id}
//   POST   /v1/devices/{id}/activate        {challenge}                                 → 204
//   PUT    /v1/devices/{id}                 {environment, token}                        → 200 {active, challenged}
//   GET    /v1/devices/{id}                                                             → 200 {active, broken, keys}
//   PUT    /v1/devices/{id}/keys/{keyID}    {public}                                    → 204
//   DELETE /v1/devices/{id}/keys/{keyID}                                                → 204 (404 when absent)
//   DELETE /v1/devices/{id}                 signed by the management or withdrawal key  → 204
//   POST   /v1/push                         a host's sealed notice, X-Push-Key names its key → 202
//   GET    /v1/time                                                                     → 200 {time}
//   POST   /v1/channel                      {token, after?, wait?} → 200 {messages: [{id, message}]}
//                                           the channel's long poll; messages up to "after" were taken
//
// A channel is a registered device's: a poll whose token no device
// registered is refused at once and leaves nothing behind. Waiting polls
// are bounded per address and in all, so that they never take every worker
// of the service; past a bound a poll is told to try later (429 or 503, with
// Retry-After). What no device uses goes: registrations never activated,
// devices whose channel stopped polling, and messages nobody took.
//
// Device requests and posts are signed over the push wire's signed bytes
// and stamped with X-Push-Time and X-Push-Nonce; every answer carries
// X-Push-Server-Time. Failures answer {"code", "message"}.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/relay/relay_store.h"

namespace httplib {
class Server;
}

namespace norvo::server::relay {

// The largest body the relay reads from any request.
inline constexpr std::size_t kRelayBodyLimit = 8192;

struct RelayLimits {
  std::int64_t clockWindow = 300;  // seconds either side of the relay's clock
  // A sealed notice and its post are under 2 KB; device requests far less.
  std::size_t bodyBytes = kRelayBodyLimit;
  std::size_t queueKeep = 50;      // messages kept per channel while nobody listens
  std::chrono::seconds channelWait{25};
  std::size_t postsPerMinute = 120;  // per host key
  std::size_t waitingPerAddress = 8;  // polls held at once for one address
  std::size_t waiting = 32;           // polls held at once in all
  std::int64_t unansweredLife = 86400;     // a registration whose challenge never came back
  std::int64_t unusedLife = 90 * 86400;    // a device whose channel stopped polling
  std::int64_t queuedLife = 86400;         // a message nobody took (notices are stale long before)
  std::int64_t expireEvery = 60;           // seconds between expiry sweeps
};

struct RelayRequest {
  std::string method;
  std::string path;  // beginning "/v1/"
  std::function<std::string(const std::string&)> header;
  std::string body;
  std::string address;  // the peer's
};

struct RelayAnswer {
  int status = 200;
  std::string body;  // JSON, or empty
  std::vector<std::pair<std::string, std::string>> headers;
};

class PushRelayService {
 public:
  explicit PushRelayService(RelayStore& store, RelayLimits limits = {});

  RelayAnswer handle(const RelayRequest& request);
  // Ends every waiting channel poll.
  void stop();
  // Has every waiting channel poll look again: another instance on the
  // same database queued a message, or its notices may have been missed.
  void wake();
  // Serves the relay's requests under `prefix` ("" or "/relay").
  void mount(httplib::Server& server, const std::string& prefix);

 private:
  RelayAnswer route(const RelayRequest& request, std::int64_t now);
  RelayAnswer post(const RelayRequest& request, std::int64_t now);
  RelayAnswer channel(const RelayRequest& request, std::int64_t now);
  // The refusal of a request that is not stamped and signed by `publicKey`
  // (or by any of `publicKeys`), or nothing when it is.
  std::optional<RelayAnswer> refuseUnsigned(const RelayRequest& request, const std::vector<std::string>& publicKeys,
                                            std::int64_t now);
  void deliver(const std::string& token, const std::string& message);
  std::optional<std::int64_t> rateLimited(const std::string& keyID, std::int64_t now);
  // A place among the waiting polls for `address`, or the refusal that
  // says to try later.
  std::optional<RelayAnswer> takeWaitingPlace(const std::string& address);
  void leaveWaitingPlace(const std::string& address);
  // Sweeps what nobody uses, at most once every expireEvery seconds.
  void expireWhenDue(std::int64_t now);

  RelayStore& store_;
  RelayLimits limits_;
  std::mutex mu_;
  std::condition_variable arrived_;
  bool stopping_ = false;
  std::map<std::string, std::deque<std::int64_t>> posts_;  // per key: the times of its recent posts
  std::map<std::string, std::size_t> waitingAt_;            // held polls per address
  std::size_t waiting_ = 0;                                 // held polls in all
  std::int64_t nextExpiry_ = 0;
  std::uint64_t woken_ = 0;  // counts wakes, so that a poll misses none between its look and its wait
};

}  // namespace norvo::server::relay
