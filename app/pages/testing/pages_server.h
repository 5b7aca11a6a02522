// Tests only: `python3 -m http.server` on 127.0.0.1 serving a folder of
// fixture pages, on a port the server picks itself (so test programs running
// side by side never meet), started once per test program and ended with
// it; and what the web engine needs to start in a test.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"

extern char** environ;

namespace norvo::app_pages::testing {

class PagesServer {
 public:
  // The program's one server; its port is 0 when it did not start.
  static PagesServer& shared() {
    static PagesServer server;
    return server;
  }
  ~PagesServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  PagesServer(const PagesServer&) = delete;
  PagesServer& operator=(const PagesServer&) = delete;

  int port() const { return port_; }
  // Writes a page below the served folder; "{port}" in it becomes the port.
  void write(const std::string& name, std::string text) const {
    for (auto at = text.find("{port}"); at != std::string::npos; at = text.find("{port}"))
      text.replace(at, 6, std::to_string(port_));
    folder_.write(name, text);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  PagesServer() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv{"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                  "--directory", folder_.str()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (::posix_spawnp(&pid_, "python3", &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // "Serving HTTP on 127.0.0.1 port N (…) ..." once it listens.
    std::string line;
    char c = 0;
    while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    std::smatch found;
    if (std::regex_search(line, found, std::regex(R"(port (\d+))"))) port_ = std::stoi(found[1]);
  }

  base::testing::TempDir folder_{"nv-pages"};
  pid_t pid_ = -1;
  int port_ = 0;
};

// Chromium's sandbox cannot start for root; tests may run as root.
inline void allowEngineInTests() {
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
}

inline bool pagesUntil(const std::function<bool()>& done, int ms = 30000) { return QTest::qWaitFor(done, ms); }

}  // namespace norvo::app_pages::testing
