// The push sender of one keeper: the shell's notices, sealed and posted to
// the relays of the registrations that want them.
//
// The keeper hands every notice to `notice`, which only queues it. One task
// (`run`) owns everything else: it holds each wanted notice per registration
// (`hold`), spaces notices out, waits while an owner's device looks at the
// shell, and tries it when due (`send`): the relay's answer decides between
// done, a retry, backing off, pausing the registration (its state file) and
// forgetting it. Registrations and state files are read afresh each time, so
// `push add` and `push remove` take effect with the next notice.
//
// The task starts with the first notice and rests (its thread ends) once
// nothing is queued or held: the keeper of a shell that sends nothing, as
// most never do, has no thread for it.
//
// Signed requests carry the relay's time: the offset between its clock and
// ours is learnt from the X-Push-Server-Time of every answer.
//
// Time comes from a SenderClock, so that tests can drive an hour of holding
// and a week of refusals in an instant.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "engine/host/push/https.h"
#include "engine/host/push/push.h"
#include "engine/keeper/observer.h"
#include "engine/keeper/paged_thread.h"

namespace norvo::push {

inline constexpr std::size_t kNoticeQueue = 64;
inline constexpr std::chrono::seconds kInterval{10};   // least spacing after a finished try
inline constexpr std::chrono::minutes kGiveUp{10};     // from holding a notice to its last try
inline constexpr std::chrono::seconds kBackoff{15};    // the first retry's delay
inline constexpr std::chrono::hours kHoldFor{1};       // the longest wait while someone looks
inline constexpr std::chrono::seconds kLookEvery{5};   // how often a waiting notice looks again
inline constexpr std::chrono::hours kWakeCap{1};       // the loop's longest sleep while it holds a notice
inline constexpr int kBackoffPowerCap = 5;             // backoff doubles at most this often
inline constexpr std::int64_t kUnknownWaitMin = 60;    // seconds: relay does not know the device
inline constexpr std::int64_t kUnknownWaitMax = 3600;
inline constexpr std::int64_t kUnknownGiveUp = 7 * 24 * 3600;
inline constexpr std::string_view kUserAgent = "tovrel-keeper";
inline constexpr std::string_view kTimePath = "/v1/time";

using TimePoint = std::chrono::system_clock::time_point;

// The sender's time, and its one way of waiting for time to pass.
class SenderClock {
 public:
  virtual ~SenderClock() = default;
  virtual TimePoint now() const = 0;
  // Waits on `cv` (whose mutex `lock` holds) until notified or, at the
  // latest, until `until` by this clock. May return early; callers look again.
  virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint until) const = 0;
};

// The system's clock.
const SenderClock& systemSenderClock();

struct SenderOptions {
  std::string userAgent;              // empty: kUserAgent
  std::string roots;                  // root certificates, a PEM file or a folder; empty: the system's
  std::chrono::seconds interval{0};   // zero or less: kInterval
  std::chrono::seconds backoff{0};    // zero or less: kBackoff
  std::chrono::seconds lookEvery{0};  // zero or less: kLookEvery
  std::function<void()> handled;      // run after every pass of the loop
  const SenderClock* clock = nullptr;  // null: the system's; must outlive the sender
};

class Sender final : public keeper::Observer {
 public:
  // `view` must outlive the sender. The loop starts with the first notice.
  Sender(keeper::View& view, SenderOptions options);
  // Stops the loop, ending a request in flight; held notices are dropped.
  ~Sender() override;
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // Queues the notice without waiting, and starts the loop when it rests; a
  // full queue drops it.
  void notice(const keeper::Notice& notice) override;

  // Notices queued and not yet taken by the loop.
  std::size_t queued() const;
  // Whether the loop rests: nothing is queued or held.
  bool resting() const;
  // Whether the relay's clock has been learnt, and its offset from ours in seconds.
  bool knowsTime(const std::string& relay) const;
  std::int64_t relayTime(const std::string& relay) const;

 private:
  struct Pending {
    std::string tag;
    keeper::Notice notice;
    TimePoint due;
    TimePoint first;
    int attempts = 0;
  };
  // The outcome of a post: the HTTP status (0: no answer) and Retry-After in seconds (0: none).
  struct Posted {
    int status = 0;
    std::int64_t retryAfter = 0;
  };

  void run();
  // Under queueMu_: ends the loop when it has nothing left to do.
  bool rest();
  // Starts the loop (the last one has ended, or is about to).
  void startLoop();
  // Waits for the next notice until `until`; nothing when the time came first or the sender stops.
  std::optional<keeper::Notice> next(TimePoint until);
  void hold(const keeper::Notice& notice, TimePoint now);
  // True: try again at p.due.
  bool send(Pending& p);
  // Acts on the relay's answer to a try of `p` for the registration `tag`, whose state was `state`.
  bool answered(Pending& p, const std::string& tag, State state, const Posted& posted, TimePoint now);
  std::string shellName() const;
  std::optional<Registration> registration(const std::string& tag) const;
  Posted post(const Registration& r, const keeper::Notice& notice);
  std::optional<HttpAnswer> doRequest(const Registration& r, const std::string& path, const std::string& body,
                                      std::int64_t at);
  void askTime(const Registration& r);
  void learnTime(const std::string& relay, const std::string& said);

  keeper::View& view_;
  const SenderOptions options_;
  const SenderClock& clock_;
  HttpClient client_;
  base::Context stop_ = base::Context::withCancel(base::Context::background());

  mutable std::mutex queueMu_;  // guards notices_, stopping_, running_
  std::condition_variable queueCv_;
  std::deque<keeper::Notice> notices_;
  bool stopping_ = false;
  bool running_ = false;  // the loop runs, or has been asked to start

  // Owned by the loop.
  std::vector<Pending> held_;
  TimePoint last_{};

  mutable std::mutex timeMu_;  // guards offsets_ and known_
  std::map<std::string, std::int64_t> offsets_;
  std::map<std::string, bool> known_;

  std::mutex loopMu_;          // guards loop_
  keeper::PagedThread loop_;  // last: started when everything above is ready
};

// A running sender for the keeper's view (a keeper hands it to the observer it makes).
std::unique_ptr<Sender> newSender(keeper::View& view, SenderOptions options = {});

// The observer maker `keep` hands the keeper: a sender with the user agent
// "tovrel-keeper/<build>" and every other option at its default.
keeper::Observe observer(std::string build);

}  // namespace norvo::push
