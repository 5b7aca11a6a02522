#include "engine/keeper/client_start.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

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
// child until it ends; reapKeepers collects those that did, so none lingers
// as a zombie for long and no thread waits for one.
struct Started {
  std::mutex mu;
  std::vector<pid_t> pids;  // guarded by mu
};

Started& started() {
  static Started* s = new Started();  // never destroyed: keepers outlive main
  return *s;
}

// A started keeper is reaped by reapKeepers once it ends. Until then its
// number cannot pass to another process, so signalling it is safe.
void keep(pid_t pid) {
  Started& s = started();
  std::lock_guard lock(s.mu);
  s.pids.push_back(pid);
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
  std::erase_if(s.pids, [](pid_t pid) {
    const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);  // ended, or reaped by someone else
  });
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
