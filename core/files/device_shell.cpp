#include "core/files/device_shell.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/thread.h"
#include "core/files/copy.h"
#include "core/sshc/remote.h"
#include "core/sshc/spawn_signals.h"

extern char** environ;

namespace norvo::files {
namespace {

// A descriptor with one owner at a time, closed once.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  int get() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_;
};

// Writes to the command's input socket; a command that has stopped reading
// makes the write fail instead of raising SIGPIPE in the core.
base::Status sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::failErrno("writing to the command", errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

base::Result<std::size_t> readFd(int fd, char* buf, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(fd, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return base::failErrno("reading the command's output", errno);
  }
}

class DevicePipe final : public InputPipe {
 public:
  explicit DevicePipe(Fd fd) : fd_(std::move(fd)) {}
  base::Status write(std::string_view bytes) override {
    std::lock_guard lock(mu_);
    if (fd_.get() < 0) return base::fail("writing to the command: its input is closed");
    return sendAll(fd_.get(), bytes);
  }
  void close() override {
    std::lock_guard lock(mu_);
    fd_.close();
  }

 private:
  std::mutex mu_;
  Fd fd_;
};

class DeviceRunning final : public Running {
 public:
  explicit DeviceRunning(pid_t pid) : pid_(pid) {}
  ~DeviceRunning() override {
    if (!reaped_) {
      stop();
      (void)wait();
    }
  }

  void stop() override {
    std::lock_guard lock(mu_);
    // Until it is reaped the group's number cannot have passed to another.
    if (!reaped_) ::kill(-pid_, SIGKILL);
  }

  base::Status wait() override {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    int status = 0;
    {
      std::lock_guard lock(mu_);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
    }
    for (auto* t : {&out, &err, &feeder})
      if (t->joinable()) t->join();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    sshc::RemoteExit exit;
    exit.known = true;
    if (WIFSIGNALED(status)) {
      const char* name = ::sigabbrev_np(WTERMSIG(status));
      exit.signal = name != nullptr ? name : std::to_string(WTERMSIG(status));
    } else {
      exit.code = WEXITSTATUS(status);
    }
    return std::unexpected(sshc::exitError(exit));
  }

  base::Thread out, err, feeder;

 private:
  const pid_t pid_;
  std::mutex mu_;
  bool reaped_ = false;  // mu_
};

// Copies what the command writes on `fd` to `to` until it closes that end.
base::Result<base::Thread> drainOn(Fd fd, Writer& to) {
  auto from = std::make_shared<Fd>(std::move(fd));
  return base::Thread::start([from, &to] {
    drain([&](char* b, std::size_t n) { return readFd(from->get(), b, n); }, to);
  });
}

int setAttributes(posix_spawnattr_t& attr) {
  if (int err = posix_spawnattr_setpgroup(&attr, 0)) return err;
  return sshc::setCleanSignals(attr, POSIX_SPAWN_SETPGROUP);
}

int setActions(posix_spawn_file_actions_t& actions, int in, int out, int err) {
  if (in >= 0) {
    if (int e = posix_spawn_file_actions_adddup2(&actions, in, 0)) return e;
  } else if (int e = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0)) {
    return e;
  }
  if (int e = posix_spawn_file_actions_adddup2(&actions, out, 1)) return e;
  if (int e = posix_spawn_file_actions_adddup2(&actions, err, 2)) return e;
  return posix_spawn_file_actions_addclosefrom_np(&actions, 3);
}

}  // namespace

base::Result<Started> DeviceShell::start(const std::string& command, Reader* input, Writer& output, Writer& error,
                                         bool pipe) {
  int in[2] = {-1, -1}, out[2], err[2];
  bool wantIn = pipe || input != nullptr;
  if (wantIn && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0)
    return base::failErrno("making the command's input", errno);
  Fd inOurs(in[0]), inTheirs(in[1]);
  if (::pipe2(out, O_CLOEXEC) != 0) return base::failErrno("making the command's output", errno);
  Fd outOurs(out[0]), outTheirs(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return base::failErrno("making the command's error output", errno);
  Fd errOurs(err[0]), errTheirs(err[1]);

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(command.c_str()), nullptr};
  pid_t pid = -1;
  int rc = setAttributes(attr);
  if (rc == 0) rc = setActions(actions, inTheirs.get(), outTheirs.get(), errTheirs.get());
  if (rc == 0) rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return base::failErrno("starting /bin/sh", rc);
  inTheirs.close();
  outTheirs.close();
  errTheirs.close();

  auto running = std::make_unique<DeviceRunning>(pid);
  // A refused thread leaves with `running`, which kills the command's group and joins what did start.
  NORVO_ASSIGN_OR_RETURN(running->out, drainOn(std::move(outOurs), output));
  NORVO_ASSIGN_OR_RETURN(running->err, drainOn(std::move(errOurs), error));
  Started started;
  if (pipe) {
    started.input = std::make_unique<DevicePipe>(std::move(inOurs));
  } else if (input != nullptr) {
    auto fd = std::make_shared<Fd>(std::move(inOurs));
    NORVO_ASSIGN_OR_RETURN(running->feeder, base::Thread::start([fd, input] {
                             feed(*input, [&](std::string_view b) { return sendAll(fd->get(), b); }, [&] { fd->close(); });
                           }));
  }
  started.running = std::move(running);
  return started;
}

}  // namespace norvo::files
