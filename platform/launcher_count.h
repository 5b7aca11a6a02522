// LauncherCount: the number on the app's icon in the desktop's launcher (the
// dock or panel that shows running apps), as the Unity launcher API carries
// it: the signal `com.canonical.Unity.LauncherEntry.Update` on the session
// bus, naming the app by its desktop file, with "count" and
// "count-visible". Docks that read it (Ubuntu's dock, Plank, KDE's task
// manager, Dash to Dock) show the number; the rest ignore it.
//
// Without a session bus nothing is sent and nothing fails. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace norvo::platform {

class LauncherCount {
 public:
  static constexpr const char* kAppURI = "application://norvo.desktop";
  static constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
  static constexpr const char* kPath = "/app/norvo/Norvo/LauncherEntry";

  struct Options {
    // The bus address; empty: the process's own session bus.
    std::string sessionBus;
  };

  explicit LauncherCount(Options options = {});
  ~LauncherCount();
  LauncherCount(const LauncherCount&) = delete;
  LauncherCount& operator=(const LauncherCount&) = delete;

  // Shows `count` on the icon; 0 or less takes the number away. The bus is
  // opened by the first count above 0 (until then there is no number to take
  // away); one that cannot be opened is not tried again.
  void set(std::int64_t count);
  // Whether a bus took the last count.
  bool connected() const;

 private:
  struct Bus;
  Options options_;
  std::unique_ptr<Bus> bus_;
  bool tried_ = false;
};

}  // namespace norvo::platform
