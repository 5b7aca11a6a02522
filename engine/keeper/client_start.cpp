#include "engine/keeper/client_start.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/thread.h"
#include "engine/keeper/native_spawn.h"
#include "engine/keeper/unique_fd.h"

extern char** environ;

namespace norvo::keeper {
namespace {

// The program file for a command's first word: as it stands when it holds
// "/", else the first executable of that name in PATH (or the bare name, for
// the spawn to report as missing).
std::string resolve(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return name;
}

std::string trim(std::string s) {
  const char* space = " \t\r\n\v\f";
  auto first = s.find_first_not_of(space);
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// Keepers started by this process that have not ended yet. Each stays our
// child until it ends. One thread, made on the first start, waits on a pidfd
// of each and collects a keeper as it ends, so none lingers as a zombie while
// the app runs; where the system refuses the thread or the pidfds,
// reapKeepers (every start, listing and the core's stop) still collects them.
struct Started {
  std::mutex mu;
  std::vector<pid_t> pids;        // guarded by mu
  std::map<pid_t, int> pidfds;    // guarded by mu: the watched ones
  int wake = -1;                  // the reaper's eventfd; set under mu while no reaper runs
  bool reaperTried = false;       // guarded by mu
  bool quit = false;              // guarded by mu: the reaper is to end
  base::Thread reaper;            // guarded by mu; joined by stopReaping
};

Started& started() {
  static Started* s = new Started();  // never destroyed: keepers outlive main
  return *s;
}

void reaperLoop(Started& s) {
  for (;;) {
    std::vector<pollfd> fds;
    {
      std::lock_guard lock(s.mu);
      fds.push_back({s.wake, POLLIN, 0});
      for (const auto& [pid, fd] : s.pidfds) fds.push_back({fd, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) {
      std::uint64_t count = 0;
      (void)!::read(s.wake, &count, sizeof count);
      std::lock_guard lock(s.mu);
      if (s.quit) return;
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents != 0) {
        reapKeepers();
        break;
      }
    }
  }
}

// Under s.mu. The thread lives until stopReaping; the next start makes it again.
void startReaper(Started& s) {
  s.reaperTried = true;
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return;
  auto reaper = base::Thread::start([&s] { reaperLoop(s); });
  if (!reaper) {
    ::close(wake);
    return;
  }
  s.wake = wake;
  s.reaper = std::move(*reaper);
}

// A started keeper is reaped once it ends. Until then its number cannot pass
// to another process, so signalling it is safe.
void keep(pid_t pid) {
  Started& s = started();
  std::lock_guard lock(s.mu);
  s.pids.push_back(pid);
  if (!s.reaperTried) startReaper(s);
  if (s.wake < 0) return;
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // close-on-exec
  if (fd < 0) return;
  s.pidfds.emplace(pid, fd);
  const std::uint64_t one = 1;
  (void)!::write(s.wake, &one, sizeof one);
}

// Sends the configuration and reads the answer line, both without blocking,
// until the line is complete, the keeper closes its output, or the deadline.
// Nothing when the deadline came first.
std::optional<std::string> exchange(int configIn, int answerOut, std::string_view config,
                                    std::chrono::steady_clock::time_point deadline) {
  std::string line;
  for (;;) {
    pollfd fds[2] = {{answerOut, POLLIN, 0}, {config.empty() ? -1 : configIn, POLLOUT, 0}};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    const int n = ::poll(fds, 2, static_cast<int>(std::min<std::int64_t>(left.count(), 60000)));
    if (n < 0 && errno != EINTR) return std::nullopt;
    if (n <= 0) continue;
    if (fds[1].revents != 0) {
      // A socket, not a pipe: a keeper that dies before reading must not end
      // this process with SIGPIPE.
      const ssize_t sent = ::send(configIn, config.data(), config.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) config.remove_prefix(static_cast<std::size_t>(sent));
      else if (sent < 0 && errno != EINTR && errno != EAGAIN) config = {};  // the keeper no longer reads
      // All of it: the keeper's standard input ends there.
      if (config.empty()) ::shutdown(configIn, SHUT_WR);
    }
    if (fds[0].revents != 0) {
      char buf[512];
      const ssize_t got = ::read(answerOut, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) return trim(std::move(line));
      line.append(buf, static_cast<std::size_t>(got));
      if (auto nl = line.find('\n'); nl != std::string::npos) {
        line.resize(nl);
        return trim(std::move(line));
      }
    }
  }
}

struct Launched {
  pid_t pid = -1;
  UniqueFd configIn;  // our end of the keeper's standard input
  UniqueFd answerOut;  // our end of the keeper's standard output
};

base::Result<Launched> launch(const std::vector<std::string>& command) {
  int in[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0)
    return base::fail("start keeper", base::Error::fromErrno("socketpair", errno));
  UniqueFd inOurs(in[0]), inTheirs(in[1]);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return base::fail("start keeper", base::Error::fromErrno("pipe", errno));
  UniqueFd outOurs(out[0]), outTheirs(out[1]);
  UniqueFd devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!devNull) return base::fail("start keeper", base::Error::fromErrno("open /dev/null", errno));

  const std::string path = resolve(command.front());
  std::vector<char*> argv;
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  Launched l;
  int disclaimed = 0;
  if (int err = nv_spawn(path.c_str(), argv.data(), environ, inTheirs.get(), outTheirs.get(), devNull.get(), &l.pid,
                         &disclaimed);
      err != 0)
    return base::fail("start keeper", base::Error::fromErrno("posix_spawn " + path, err));
  // The keeper's ends close here when they go out of scope.
  l.configIn = std::move(inOurs);
  l.answerOut = std::move(outOurs);
  return l;
}

}  // namespace

void reapKeepers() {
  Started& s = started();
  std::lock_guard lock(s.mu);
  std::erase_if(s.pids, [&s](pid_t pid) {
    const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    const bool gone = r == pid || (r < 0 && errno == ECHILD);  // ended, or reaped by someone else
    if (auto watched = s.pidfds.find(pid); gone && watched != s.pidfds.end()) {
      ::close(watched->second);
      s.pidfds.erase(watched);
    }
    return gone;
  });
}

void stopReaping() {
  Started& s = started();
  base::Thread reaper;
  {
    std::lock_guard lock(s.mu);
    if (!s.reaper.joinable()) return;
    s.quit = true;
    const std::uint64_t one = 1;
    (void)!::write(s.wake, &one, sizeof one);
    reaper = std::move(s.reaper);
  }
  reaper.join();
  std::lock_guard lock(s.mu);
  ::close(s.wake);
  s.wake = -1;
  s.quit = false;
  s.reaperTried = false;
}

base::Result<std::unique_ptr<Conn>> start(const std::vector<std::string>& command, const Config& config,
                                          std::chrono::milliseconds timeout) {
  if (command.empty()) return base::fail("start keeper: no command");
  reapKeepers();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string json = base::dumpLine(toJson(config)) + "\n";
  NORVO_ASSIGN_OR_RETURN(Launched keeper, launch(command));
  std::optional<std::string> line = exchange(keeper.configIn.get(), keeper.answerOut.get(), json, deadline);
  keeper.configIn.reset();
  keeper.answerOut.reset();
  keep(keeper.pid);
  if (!line) {
    ::kill(keeper.pid, SIGKILL);
    return base::fail(kNotStartedInTime);
  }
  if (*line == "ready") return dial(config.socket);
  if (line->empty()) return base::fail(kEndedWithoutAnswer);
  constexpr std::string_view kErrorPrefix = "error: ";
  if (line->starts_with(kErrorPrefix)) return base::fail(line->substr(kErrorPrefix.size()));
  return base::fail(*line);
}

}  // namespace norvo::keeper
