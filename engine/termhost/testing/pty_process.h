// Tests only: a real program on a pseudo-terminal, driven like a user would.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace norvo::termhost::testutil {

class PtyProcess {
 public:
  // Runs argv on a new pseudo-terminal of cols x rows with exactly env (PATH
  // is added when env has none).
  static base::Result<std::unique_ptr<PtyProcess>> start(std::vector<std::string> argv,
                                                          std::vector<std::string> env, int cols = 80,
                                                          int rows = 24) {
    bool hasPath = false;
    for (const auto& e : env) hasPath = hasPath || e.starts_with("PATH=");
    if (!hasPath) env.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    int fd = -1;
    const pid_t pid = forkpty(&fd, nullptr, nullptr, &ws);
    if (pid < 0) return base::failErrno("forkpty", errno);
    if (pid == 0) {
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return std::unique_ptr<PtyProcess>(new PtyProcess(pid, fd));
  }

  ~PtyProcess() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(fd_);
  }
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads output until it holds needle after the last match, or until the
  // timeout passes. Each match moves the search start past it, so the same
  // text can be awaited again.
  bool waitFor(std::string_view needle, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto at = out_.find(needle, searchFrom_); at != std::string::npos) {
        searchFrom_ = at + needle.size();
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return out_.find(needle, searchFrom_) != std::string::npos;
      out_.append(buf, static_cast<std::size_t>(n));
    }
  }

  const std::string& output() const { return out_; }
  pid_t pid() const { return pid_; }
  int fd() const { return fd_; }

 private:
  PtyProcess(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
  pid_t pid_;
  int fd_;
  std::string out_;
  std::size_t searchFrom_ = 0;
};

}  // namespace norvo::termhost::testutil
