// Tests only: programs run for one test, and a test's own client of a
// private bus, for the presence sources' stand-ins (python3-dbusmock's
// templates).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <memory>
#include <vector>

#include "platform/testing/private_bus.h"

namespace norvo::platform::testing {

using namespace std::chrono_literals;

// A program run for one test, ended with it; `env` is added to the test's
// own environment.
class Child {
 public:
  Child(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    (void)!std::freopen("/dev/null", "w", stdout);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

 private:
  pid_t pid_ = -1;
};

// The test's own client of a private bus.
class Client {
 public:
  explicit Client(const std::string& address) {
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_start(bus_) < 0)
      bus_ = sd_bus_flush_close_unref(bus_);
  }
  ~Client() { sd_bus_flush_close_unref(bus_); }
  sd_bus* get() const { return bus_; }

  // Waits until a stand-in owns `name`.
  bool waitFor(const char* name) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      sd_bus_message* reply = nullptr;
      int has = 0;
      if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "NameHasOwner", nullptr, &reply, "s", name) >= 0)
        sd_bus_message_read(reply, "b", &has);
      sd_bus_message_unref(reply);
      if (has != 0) return true;
      // The bus tells of a new owner by a signal; asking again shortly is simpler.
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

 private:
  sd_bus* bus_ = nullptr;
};

// python3-dbusmock's logind on a bus, with the session "c1" of seat0.
inline std::unique_ptr<Child> startLogind(const std::string& address, Client& client) {
  auto mock = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--template", "logind"},
                                      std::vector<std::pair<std::string, std::string>>{{"DBUS_SYSTEM_BUS_ADDRESS", address}});
  if (!client.waitFor("org.freedesktop.login1")) return nullptr;
  if (sd_bus_call_method(client.get(), "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
                         "AddSession", nullptr, nullptr, "ssusb", "c1", "seat0", 1000u, "me", 1) < 0)
    return nullptr;
  return mock;
}

// Calls a method without arguments of logind's session "c1".
inline bool callSession(Client& client, const char* method) {
  return sd_bus_call_method(client.get(), "org.freedesktop.login1", "/org/freedesktop/login1/session/c1",
                            "org.freedesktop.login1.Session", method, nullptr, nullptr, "") >= 0;
}

}  // namespace norvo::platform::testing
