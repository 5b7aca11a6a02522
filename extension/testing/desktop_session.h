// Tests only: a notification server (dunst) on the keyring session's private
// bus, drawing on an Xvfb of its own, with dbus-monitor recording every
// Notify call into a file. One per test process, started on first use.
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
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
#include "platform/testing/keyring_session.h"

namespace norvo::extension::testing {

// Polls `done` until it holds or thirty seconds pass; for what another process does.
inline bool eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // `done` is tried before the clock is read, so it runs at least once; one slow call can overrun
  // the limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A file that cannot be opened reads as an empty string, so pollers may call this before anything
// is written.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DesktopSession {
 public:
  static DesktopSession& shared() {
    static DesktopSession session;
    return session;
  }
  bool running() const { return running_; }
  const std::string& monitorLog() const { return monitorLog_; }
  // The Notify calls recorded so far, each as dbus-monitor prints it.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    const std::string log = readFile(monitorLog_);
    // Each entry runs from one marker up to the next, so what dbus-monitor prints before a marker
    // on its line ends the previous entry. "A member=Notify B member=Notify C" gives
    // "member=Notify B " and "member=Notify C".
    for (std::size_t at = log.find("member=Notify"); at != std::string::npos;) {
      const std::size_t next = log.find("member=Notify", at + 1);
      out.push_back(log.substr(at, next == std::string::npos ? std::string::npos : next - at));
      at = next;
    }
    return out;
  }

  ~DesktopSession() {
    // Reverse order of starting: dunst goes before the Xvfb it draws on.
    for (pid_t pid : {monitor_, dunst_, xvfb_}) {
      // -1 marks a process that was not started; kill with -1 would signal every process this user
      // may signal.
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }

 private:
  // Each step needs the one before it. An early return leaves `running_` false, yet the object
  // counts as constructed, so the destructor still stops whatever was started.
  DesktopSession() : dir_("desktop") {
    auto& keyring = platform::testing::KeyringSession::shared();
    if (!keyring.running()) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    // With -displayfd, Xvfb picks a free display itself and writes its number to the pipe.
    xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "640x480x24", "-nolisten", "tcp"},
                  fds[1]);
    ::close(fds[1]);
    std::string display;
    // The parent's write end is closed by now, so an Xvfb that exits without writing ends the loop
    // with `display` empty. "99\n" becomes DISPLAY ":99".
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') display += c;
    ::close(fds[0]);
    if (display.empty()) return;
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
    // Started after DISPLAY is set, because the child inherits the environment at fork.
    dunst_ = spawn({"dunst", "-config", "/dev/null"});
    if (!eventually([] { return nameOwned("org.freedesktop.Notifications"); })) return;
    monitorLog_ = dir_.str() + "/notify.log";
    const int out = ::open(monitorLog_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    monitor_ = spawn({"dbus-monitor", "--address", keyring.address(),
                      "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"},
                     -1, out);
    ::close(out);
    // dbus-monitor says which name it got once it listens.
    running_ = eventually([this] { return readFile(monitorLog_).find("NameAcquired") != std::string::npos; });
  }

  // Any failure, including no reply within 2000 ms, counts as not owned, so `eventually` simply
  // asks again.
  static bool nameOwned(const char* name) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
                                    G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return false;
    // The "b" format writes a gboolean, which is int-sized; a C++ bool would be too small.
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
  }

  // Answers -1 when fork fails, which the destructor skips. A program that cannot be executed
  // shows only as a child exiting with 127.
  static pid_t spawn(const std::vector<std::string>& argv, int keep = -1, int out = -1) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (out >= 0) ::dup2(out, 1);
      const int null = ::open("/dev/null", O_RDWR);
      if (out < 0) ::dup2(null, 1);
      ::dup2(null, 2);
      // Clears close-on-exec so that the descriptor stays open in the new program under the same
      // number.
      if (keep >= 0) ::fcntl(keep, F_SETFD, 0);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      // execvp finds the end of the arguments by this null pointer.
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    return pid;
  }

  base::testing::TempDir dir_;
  pid_t xvfb_ = -1, dunst_ = -1, monitor_ = -1;
  std::string monitorLog_;
  bool running_ = false;
};

}  // namespace norvo::extension::testing
