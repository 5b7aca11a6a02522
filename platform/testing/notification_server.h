// Tests only: a real notification server of the test's own. An X server
// (Xvfb), a private session bus, dunst on both with a configuration that
// keeps every notification on screen, and dbus-monitor writing the
// Notifications calls and signals on the bus to a file.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/temp_dir.h"
#include "platform/testing/private_bus.h"
#include "platform/testing/xvfb.h"

extern char** environ;

namespace norvo::platform::testing {

class NotificationServer {
 public:
  // Without `dunst`, the bus and the monitor alone: a desktop where no
  // notification server answers.
  explicit NotificationServer(bool dunst = true)
      : dir_("notifications"), bus_(launchBus(dir_.write("bus.conf", openBusConfig(dir_.str() + "/bus")))) {
    if (bus_.pid <= 0 || xvfb_.display().empty()) return;
    // No duplicates stacked, no timeouts, no limit on what shows at once:
    // every post stays a notification of its own until closed.
    const std::string config = dir_.write("dunstrc",
                                          "[global]\n  stack_duplicates = false\n  notification_limit = 0\n"
                                          "[urgency_low]\n  timeout = 0\n[urgency_normal]\n  timeout = 0\n"
                                          "[urgency_critical]\n  timeout = 0\n");
    monitor_ = spawn({"dbus-monitor", "--address", bus_.address, "interface='org.freedesktop.Notifications'"},
                     dir_.str() + "/monitor.txt");
    const bool listening = waitFor([this] { return monitorText().find("NameAcquired") != std::string::npos; });
    if (!dunst) {
      ready_ = listening;
      return;
    }
    dunst_ = spawn({"dunst", "-config", config}, dir_.str() + "/dunst.txt");
    // dunst is up once it answers on the bus.
    ready_ = waitFor([this] { return dunstctl({"count", "displayed"}).rfind("0", 0) == 0; });
  }
  ~NotificationServer() {
    for (pid_t pid : {dunst_, monitor_})
      if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
    if (bus_.pid > 0) {
      ::kill(bus_.pid, SIGTERM);
      ::waitpid(bus_.pid, nullptr, 0);
    }
  }
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  bool ready() const { return ready_; }
  const std::string& address() const { return bus_.address; }
  // What dbus-monitor wrote so far.
  std::string monitorText() const {
    std::ifstream in(dir_.str() + "/monitor.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Runs dunstctl with `args` on the test's bus; gives its output.
  std::string dunstctl(std::vector<std::string> args) const {
    args.insert(args.begin(), "dunstctl");
    const std::string out = dir_.str() + "/dunstctl.txt";
    const pid_t pid = spawn(args, out);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Polls `done` for up to thirty seconds: the bound is for a failure only.
  static bool waitFor(const std::function<bool()>& done) {
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < deadline;) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

 private:
  pid_t spawn(const std::vector<std::string>& argv, const std::string& out) const {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view v(*e);
      if (!v.starts_with("DBUS_SESSION_BUS_ADDRESS=") && !v.starts_with("DISPLAY=")) env.emplace_back(v);
    }
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_.address);
    env.push_back("DISPLAY=" + xvfb_.display());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &files, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&files);
    return pid;
  }

  base::testing::TempDir dir_;
  Xvfb xvfb_;
  LaunchedBus bus_;
  pid_t monitor_ = -1;
  pid_t dunst_ = -1;
  bool ready_ = false;
};

}  // namespace norvo::platform::testing
