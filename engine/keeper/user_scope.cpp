#include "engine/keeper/user_scope.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace norvo::keeper {
namespace detail {
namespace {

using SteadyClock = std::chrono::steady_clock;

bool isSocket(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Waits for the child to end within `limit`; kills it when it does not.
// The exit status, or -1.
int reap(pid_t child, std::chrono::milliseconds limit) {
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  int status = 0;
  if (pidfd >= 0) {
    pollfd pfd{pidfd, POLLIN, 0};
    int ready;
    do ready = ::poll(&pfd, 1, static_cast<int>(limit.count()));
    while (ready < 0 && errno == EINTR);
    ::close(pidfd);
    if (ready > 0 && ::waitpid(child, &status, 0) == child) return status;
  } else {
    // Kernels before 5.3 have no process descriptors: look now and then.
    for (auto deadline = SteadyClock::now() + limit; SteadyClock::now() < deadline;) {
      if (::waitpid(child, &status, WNOHANG) == child) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return -1;
}

// Runs the program with its output thrown away; its exit status, or -1.
int run(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t child = -1;
  int err = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return -1;
  return reap(child, limit);
}

bool inScope(pid_t pid, const std::string& unit) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cgroup");
  std::stringstream text;
  text << in.rdbuf();
  return text.str().find("/" + unit + "\n") != std::string::npos;
}

}  // namespace

std::string scopeName(pid_t pid) { return "tovrel-keeper-" + std::to_string(pid) + ".scope"; }

ScopeTools defaultScopeTools() {
  ScopeTools tools;
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR")) tools.runtimeDir = dir;
  // Only the system's own copy is run, never one found through PATH.
  for (const char* path : {"/usr/bin/busctl", "/bin/busctl"}) {
    if (::access(path, X_OK) == 0) {
      tools.busctl = path;
      break;
    }
  }
  return tools;
}

bool moveToOwnScope(pid_t pid, const ScopeTools& tools) {
  if (tools.runtimeDir.empty() || tools.busctl.empty()) return false;
  if (!isSocket(tools.runtimeDir + "/systemd/private")) return false;  // no user manager runs
  const std::string unit = scopeName(pid);
  const int status = run({tools.busctl, "--user", "--timeout=" + std::to_string(tools.callLimit.count() / 1000 + 1),
                          "call", "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                          "org.freedesktop.systemd1.Manager", "StartTransientUnit", "ssa(sv)a(sa(sv))", unit, "fail",
                          "3", "PIDs", "au", "1", std::to_string(pid), "Description", "s", "tovrel keeper",
                          "CollectMode", "s", "inactive-or-failed", "0"},
                         tools.callLimit);
  if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  // The manager moves the process when it runs the job, which may be just
  // after the call returns; the keeper must be in place before it starts its
  // shell, so that the shell lands in the scope too.
  for (auto deadline = SteadyClock::now() + tools.settleLimit;;) {
    if (inScope(pid, unit)) return true;
    if (SteadyClock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace detail

bool moveToOwnScope(pid_t pid) { return detail::moveToOwnScope(pid, detail::defaultScopeTools()); }

}  // namespace norvo::keeper
