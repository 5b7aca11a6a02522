// Tests only: a real telnet server (inetutils' telnetd) on loopback.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace norvo::telnet::testing {

// A real telnet server on loopback, started the way inetd starts it: each
// accepted connection becomes telnetd's standard input, output and error.
// Its login program is a plain shell.
class TelnetServer {
 public:
  TelnetServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 4);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~TelnetServer() {
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    for (const pid_t pid : pids_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

 private:
  void acceptLoop() {
    for (;;) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stop_ || errno != EINTR) return;
        continue;
      }
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      for (int target = 0; target <= 2; ++target) posix_spawn_file_actions_adddup2(&actions, fd, target);
      const char* argv[] = {"/usr/sbin/telnetd", "-h", "-E", "/bin/sh", nullptr};
      pid_t pid = 0;
      if (posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) == 0) {
        pids_.push_back(pid);
      }
      posix_spawn_file_actions_destroy(&actions);
      ::close(fd);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_ = false;
  std::vector<pid_t> pids_;  // touched by the acceptor until it is joined
  std::thread acceptor_;
};

}  // namespace norvo::telnet::testing
