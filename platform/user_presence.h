// UserPresence: whether the user is at this computer, told to the core each
// time it changes. The user is away while the screen is locked, the screen
// saver runs, the displays sleep, the computer sleeps, or no input has come
// for longer than the limit the user set; the user is back once input comes
// after going away, and only when no other reason remains.
//
// The sources (the session's lock and sleep signals, the idle time) are
// given to it: a source calls begin and end, and the check reads `idle`.
// The check runs every 30 seconds while the user is here and every 2
// seconds while away, on the main queue. Main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "platform/main_queue.h"

namespace norvo::platform {

class UserPresence {
 public:
  using Clock = std::chrono::system_clock;
  enum class Reason { kLocked, kScreenSaver, kDisplaySleep, kSleep, kIdle };

  static constexpr std::chrono::seconds kHereEvery{30};
  static constexpr std::chrono::seconds kAwayEvery{2};

  struct Sources {
    std::function<void(bool here)> tell;
    // Seconds since the last input; none when no idle source answers, and
    // then idleness never makes the user away.
    std::function<std::optional<double>()> idle;
    // No input for this long makes the user away; none: never.
    std::function<std::optional<double>()> idleLimit;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
  };

  UserPresence(std::shared_ptr<MainQueue> queue, Sources sources);
  ~UserPresence();
  UserPresence(const UserPresence&) = delete;
  UserPresence& operator=(const UserPresence&) = delete;

  // Tells true and starts the checks.
  void start();
  // Ends the checks; `isHere` keeps its value and nothing is told.
  void stop();

  void begin(Reason reason);
  void end(Reason reason);
  // One check of the idle time, as the timer runs it.
  void check();

  bool isHere() const { return here_; }
  const std::set<Reason>& away() const { return away_; }
  const std::optional<Clock::time_point>& awaySince() const { return awaySince_; }

 private:
  void schedule(std::chrono::seconds every);
  void arm(std::chrono::seconds every, std::weak_ptr<int> token);
  void goAway();

  std::shared_ptr<MainQueue> queue_;
  Sources sources_;
  bool here_ = true;
  std::set<Reason> away_;
  std::optional<Clock::time_point> awaySince_;
  // The running timer's token: a tick whose token is no longer this one
  // does nothing, so a replaced or stopped timer never fires again.
  std::shared_ptr<int> timer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace norvo::platform
