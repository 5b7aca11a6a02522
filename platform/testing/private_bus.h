// Tests only: private D-Bus buses started with a configuration that lets
// anyone own any name and send anything, standing in for the session or the
// system bus (whose own policy would need installed service files).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "base/testing/temp_dir.h"

namespace norvo::platform::testing {

// An open bus's configuration listening on the socket `path`, with `extra`
// elements (service folders) inside it.
inline std::string openBusConfig(const std::string& path, const std::string& extra = "") {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n  <type>session</type>\n  <listen>unix:path=" + path + "</listen>\n" + extra +
         "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
}

struct LaunchedBus {
  pid_t pid = -1;  // -1 when the bus did not start
  std::string address;
};

// Starts dbus-daemon with the configuration file `config`; `inChild` runs in
// the child before the daemon replaces it. Returns once the bus listens.
inline LaunchedBus launchBus(const std::string& config, const std::function<void()>& inChild = {}) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    if (inChild) inChild();
    ::execlp("dbus-daemon", "dbus-daemon", ("--config-file=" + config).c_str(), "--nofork", "--nopidfile",
             "--print-address=1", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  // The bus prints its address once it listens.
  LaunchedBus bus;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') bus.address += c;
  ::close(out[0]);
  if (bus.address.empty()) {
    ::waitpid(pid, nullptr, 0);
    return {};
  }
  bus.pid = pid;
  return bus;
}

// A bus of its own for one test, ended with it.
class PrivateBus {
 public:
  PrivateBus() : dir_("bus"), bus_(launchBus(dir_.write("bus.conf", openBusConfig(dir_.str() + "/bus")))) {}
  ~PrivateBus() {
    if (bus_.pid <= 0) return;
    ::kill(bus_.pid, SIGTERM);
    ::waitpid(bus_.pid, nullptr, 0);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool running() const { return bus_.pid > 0; }
  const std::string& address() const { return bus_.address; }

 private:
  base::testing::TempDir dir_;
  LaunchedBus bus_;
};

}  // namespace norvo::platform::testing
