// Whose turn it is to hold the push channel: the app's while it runs, the
// notification service's while it does not. Exactly one holds it at a time,
// by two locks in the user's runtime folder ("$XDG_RUNTIME_DIR/norvo"):
//
//   "push-app.lock"      the running app holds it exclusively for its life
//                        and writes its pid into it once it has it
//   "push-channel.lock"  whoever holds the channel holds it exclusively
//
// The service waits for the app lock (shared, let go at once), takes the
// channel lock, and watches the app lock file with inotify: a write there
// means an app has started, and when the app lock is then taken the service
// lets the channel go and waits again. The app, once it holds its lock,
// waits for the channel lock. Locks go with their process, so a crash of
// either side gives the turn back. While the turn changes hands nobody
// listens and the relay keeps the notices for the channel.
#pragma once

#include <string>

#include "base/error.h"
#include "platform/file_lock.h"

namespace norvo::extension {

// "$XDG_RUNTIME_DIR/norvo", made private.
base::Result<std::string> turnFolder();

// The app's turn, for the app's life.
class AppTurn {
 public:
  // Takes the app lock, tells a waiting service, and waits for the channel.
  [[nodiscard]] static base::Result<AppTurn> take(const std::string& folder);
  // Gives the channel back (also on destruction).
  void giveBack() {
    channel_.release();
    app_.release();
  }

 private:
  AppTurn(platform::FileLock app, platform::FileLock channel) : app_(std::move(app)), channel_(std::move(channel)) {}
  platform::FileLock app_;
  platform::FileLock channel_;
};

// The notification service's side.
class ServiceTurn {
 public:
  [[nodiscard]] static base::Result<ServiceTurn> open(const std::string& folder);
  ServiceTurn(ServiceTurn&& other) noexcept;
  ServiceTurn(const ServiceTurn&) = delete;
  ServiceTurn& operator=(const ServiceTurn&) = delete;
  ~ServiceTurn();

  // Waits until no app runs, then takes the channel.
  void waitForTurn();
  // Whether an app wants the channel now; reads pending inotify events.
  bool appWants();
  // A descriptor that turns readable when an app may have started; poll it
  // beside the channel's own.
  int wakeFd() const { return inotify_; }
  void yield() { channel_.release(); }
  bool holds() const { return channel_.held(); }

 private:
  explicit ServiceTurn(std::string folder, int inotify) : folder_(std::move(folder)), inotify_(inotify) {}
  std::string folder_;
  int inotify_ = -1;
  platform::FileLock channel_;
};

}  // namespace norvo::extension
