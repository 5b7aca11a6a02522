// Tests only: a private D-Bus session bus with a GNOME Keyring behind it, so
// that the Secret Service back end runs against the real thing.
//
// The bus is started with its own configuration, whose only service is the
// keyring's "org.freedesktop.secrets", started unlocked with a throwaway
// password on first use. The bus starts it and holds the first call until it
// has taken its name, so nothing here waits on a clock. HOME and the XDG
// folders of bus and keyring point into a temporary folder: the user's own
// keyring is never touched.
//
// One session serves a whole test process (libsecret and GDBus keep their
// connection for the life of the process): call `KeyringSession::shared()`
// before anything touches the Secret Service.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "base/testing/temp_dir.h"
#include "platform/testing/private_bus.h"

namespace norvo::platform::testing {

class KeyringSession {
 public:
  // The process's session, started on the first call; its bus address is
  // put into DBUS_SESSION_BUS_ADDRESS.
  static KeyringSession& shared() {
    static KeyringSession session;
    return session;
  }

  bool running() const { return pid_ > 0 && !address_.empty(); }
  const std::string& address() const { return address_; }
  std::string home() const { return dir_.str() + "/home"; }

  KeyringSession(const KeyringSession&) = delete;
  KeyringSession& operator=(const KeyringSession&) = delete;

  ~KeyringSession() {
    if (pid_ <= 0) return;
    // The keyring leaves when its bus goes away.
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  KeyringSession() : dir_("keyring") {
    const std::string root = dir_.str();
    dir_.write("home/.keep", "");
    dir_.write("runtime/.keep", "");
    ::chmod((root + "/runtime").c_str(), 0700);
    dir_.write("services/org.freedesktop.secrets.service",
               "[D-BUS Service]\nName=org.freedesktop.secrets\n"
               "Exec=/bin/sh -c \"printf throwaway | exec gnome-keyring-daemon --foreground --unlock "
               "--components=secrets\"\n");
    const std::string config = dir_.write(
        "session.conf", openBusConfig(root + "/runtime/bus", "  <servicedir>" + root + "/services</servicedir>\n"));
    const std::string homeFolder = home();
    LaunchedBus bus = launchBus(config, [&] {
      ::setenv("HOME", homeFolder.c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
      ::setenv("XDG_DATA_HOME", (homeFolder + "/.local/share").c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (homeFolder + "/.config").c_str(), 1);
    });
    if (bus.pid <= 0) return;
    pid_ = bus.pid;
    address_ = bus.address;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }

  base::testing::TempDir dir_;
  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace norvo::platform::testing
