// A real program on a real pseudo-terminal, leading its own session, as a
// keeper runs a shell. Its output is drained so it never blocks; at the end
// every process of its session is killed.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/thread.h"
#include "engine/paneinfo/linux_system.h"
#include "engine/paneinfo/test_support.h"

namespace norvo::paneinfo::testing {

class PtyShell {
 public:
  PtyShell(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& dir) {
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    drain_ = base::Thread::startStoppable([this](std::stop_token stop) { drain(stop); }).value();
  }

  ~PtyShell() {
    killSession(pid_);
    drain_.requestStop();
    drain_.join();
    ::close(master_);
    ::waitpid(pid_, nullptr, 0);
  }

  PtyShell(const PtyShell&) = delete;
  PtyShell& operator=(const PtyShell&) = delete;

  pid_t pid() const { return pid_; }

  // Types text at the terminal, as a user would.
  void type(std::string_view text) {
    while (!text.empty()) {
      ssize_t n = ::write(master_, text.data(), text.size());
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  std::string output() const {
    std::lock_guard lock(mu_);
    return out_;
  }

  // Kills every process of session `sid`, wherever it has gone.
  static void killSession(pid_t sid) {
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return;
    std::vector<pid_t> members;
    while (dirent* e = ::readdir(dir)) {
      pid_t pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::optional<ProcStat> st = parseStat(readText("/proc/" + std::string(e->d_name) + "/stat"));
      if (st && st->session == sid) members.push_back(pid);
    }
    ::closedir(dir);
    for (pid_t pid : members) ::kill(pid, SIGKILL);
  }

 private:
  void drain(std::stop_token stop) {
    char buf[4096];
    while (!stop.stop_requested()) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) return;  // every process on the terminal has gone
      std::lock_guard lock(mu_);
      out_.append(buf, static_cast<std::size_t>(n));
    }
  }

  int master_ = -1;
  pid_t pid_ = -1;
  mutable std::mutex mu_;
  std::string out_;
  base::Thread drain_;
};

}  // namespace norvo::paneinfo::testing
