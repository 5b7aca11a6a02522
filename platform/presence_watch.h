// PresenceWatch: the desktop's signs of whether the user is at the computer,
// fed to a UserPresence.
//
// - logind on the system bus: the session's Lock and Unlock signals, its
//   LockedHint read at start (the user may already be away), and the
//   manager's PrepareForSleep;
// - the screen saver's ActiveChanged signal on the session bus (the
//   freedesktop and GNOME interfaces);
// - X11 DPMS for the displays' sleep, where the X server has it;
// - the idle time from the first source that answers, asked in this order:
//   X11's screen saver extension, Mutter's IdleMonitor, KDE's
//   GetSessionIdleTime, logind's IdleHint. With none there is no idle time,
//   and idleness never makes the user away: input to this app's own windows
//   alone would say nothing of the user.
//
// The buses and the X server are read on a thread of the watch's own; what
// changes reaches the presence through the main queue, and the idle time is
// the latest the thread read, so the main thread never waits on a bus.
#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_queue.h"
#include "platform/user_presence.h"

namespace norvo::platform {

class PresenceWatch {
 public:
  struct Options {
    // Bus addresses; empty: the process's own system and session buses.
    std::string systemBus;
    std::string sessionBus;
    // The logind session; empty: $XDG_SESSION_ID, else "auto".
    std::string sessionID;
    // Whether to read the X server named by $DISPLAY.
    bool x11 = true;
  };

  // `presence` must outlive the watch, or the watch be stopped first.
  PresenceWatch(UserPresence& presence, std::shared_ptr<MainQueue> queue, Options options);
  ~PresenceWatch();
  PresenceWatch(const PresenceWatch&) = delete;
  PresenceWatch& operator=(const PresenceWatch&) = delete;

  // Starts the thread; returns once the sources are found and the lock
  // state read, so what the first check sees is known.
  void start();
  // Starts the thread without waiting on it, for the app's start, where a
  // bus slow to answer must not hold up the first window (the first check
  // comes many seconds later). `found` runs on the main queue once the
  // sources are found and the lock state read, after a lock found is told;
  // never once the watch is stopped.
  void startInBackground(std::function<void()> found);
  void stop();

  // The seconds since the last input, from the idle source found; none
  // without one or once stopped. For UserPresence::Sources::idle.
  std::optional<double> idle() const;
  // The names of the sources found, for the log: "logind", "screen saver",
  // "dpms", "xss idle", "mutter idle", "kde idle", "logind idle"; none
  // once stopped.
  std::vector<std::string> sources() const;

  struct Detail;

 private:
  void begin(std::promise<void>* ready, std::function<void()> found);
  void run(std::stop_token stop);

  UserPresence& presence_;
  std::shared_ptr<MainQueue> queue_;
  Options options_;
  std::shared_ptr<Detail> detail_;
  std::jthread thread_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace norvo::platform
