#include "core/sshc/proxy_command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/thread.h"
#include "core/sshc/spawn_signals.h"

extern char** environ;

namespace norvo::sshc {
namespace {

// The socketpair's end, and the process behind it.
class CommandTransport final : public Transport {
 public:
  CommandTransport(int fd, pid_t pid, int pidfd) : socket_(socketTransport(fd)), pid_(pid), pidfd_(pidfd) {
    // Without a reaper of its own the command is reaped once it was killed.
    if (auto reaper = base::Thread::start([pid] { reap(pid); })) reaper_ = std::move(*reaper);
  }
  ~CommandTransport() override {
    socket_.reset();
    ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
    if (reaper_.joinable()) reaper_.join();
    else reap(pid_);
    ::close(pidfd_);
  }
  ssize_t read(char* buf, std::size_t n) override { return socket_->read(buf, n); }
  bool write(const char* buf, std::size_t n) override { return socket_->write(buf, n); }
  void shutdown() override { socket_->shutdown(); }

 private:
  static void reap(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

  std::unique_ptr<Transport> socket_;
  const pid_t pid_;
  const int pidfd_;
  base::Thread reaper_;
};

// The spawn attributes of every program we start: a session of its own,
// an empty signal mask, and every catchable signal at its default action.
int setAttributes(posix_spawnattr_t& attr) { return setCleanSignals(attr, POSIX_SPAWN_SETSID); }

int setActions(posix_spawn_file_actions_t& actions, int end) {
  if (int err = posix_spawn_file_actions_adddup2(&actions, end, 0)) return err;
  if (int err = posix_spawn_file_actions_adddup2(&actions, end, 1)) return err;
  if (int err = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0)) return err;
  return posix_spawn_file_actions_addclosefrom_np(&actions, 3);
}

}  // namespace

base::Result<std::unique_ptr<Transport>> proxyCommand(const std::string& command, std::string shell) {
  if (shell.empty()) shell = "/bin/sh";
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return base::failErrno("making the ProxyCommand's socketpair", errno);
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  std::string script = "exec " + command;
  char* argv[] = {shell.data(), const_cast<char*>("-c"), script.data(), nullptr};
  pid_t pid = -1;
  int err = setAttributes(attr);
  if (err == 0) err = setActions(actions, fds[1]);
  if (err == 0) err = ::posix_spawn(&pid, shell.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (err != 0) {
    ::close(fds[0]);
    return base::failErrno("starting the ProxyCommand with " + shell, err);
  }
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    // Not reaped yet, so the number is still the child's.
    err = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(fds[0]);
    return base::failErrno("watching the ProxyCommand", err);
  }
  return std::make_unique<CommandTransport>(fds[0], pid, pidfd);
}

}  // namespace norvo::sshc
