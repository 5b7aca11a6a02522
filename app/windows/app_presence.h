// AppPresence: the app's user presence, told to the core through the
// session: the desktop's sources (PresenceWatch) feed it, and the idle limit
// is the one the user set with the notification rules in the host book.
#pragma once

#include <functional>
#include <memory>

#include "connect/connect_model.h"
#include "platform/presence_watch.h"
#include "platform/user_presence.h"
#include "session/terminal_session.h"

namespace norvo::app_windows {

class AppPresence {
 public:
  // `connect` must outlive the presence.
  AppPresence(std::weak_ptr<session::TerminalSession> session, const ::norvo::connect::ConnectModel& connect,
              std::shared_ptr<platform::MainQueue> queue, platform::PresenceWatch::Options options = {});
  ~AppPresence();

  // Tells the core the user is here and starts watching; the sources are
  // logged once found, and `onSourcesFound` runs then.
  void start();
  void stop();
  std::function<void()> onSourcesFound;

  platform::UserPresence& presence() { return *presence_; }
  platform::PresenceWatch& watch() { return *watch_; }

  // No input for this long makes the user away; none when the rules say
  // only a lock or sleep does.
  static std::optional<double> idleLimit(const hosts::HostBook& book);

 private:
  std::unique_ptr<platform::UserPresence> presence_;
  std::unique_ptr<platform::PresenceWatch> watch_;
};

}  // namespace norvo::app_windows
