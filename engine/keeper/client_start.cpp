#include "engine/keeper/client_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <thread>

#include "base/queue.h"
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

// The first line the keeper writes, or "" when it ends without one.
std::string readAnswer(int fd) {
  std::string line;
  char buf[512];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
    if (auto nl = line.find('\n'); nl != std::string::npos) {
      line.resize(nl);
      break;
    }
  }
  return trim(std::move(line));
}

void writeConfig(int fd, const std::string& json) {
  std::string_view rest = json;
  while (!rest.empty()) {
    // A socket, not a pipe: a keeper that dies before reading must not end
    // this process with SIGPIPE.
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Kills the keeper. Through a process descriptor where the kernel has them,
// so that a keeper already reaped cannot make the signal hit a new process
// that was given the same number.
void killKeeper(pid_t pid, int pidfd) {
  if (pidfd >= 0 && ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0) return;
  if (pidfd < 0) ::kill(pid, SIGKILL);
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

base::Result<std::unique_ptr<Conn>> start(const std::vector<std::string>& command, const Config& config,
                                          std::chrono::milliseconds timeout) {
  if (command.empty()) return base::fail("start keeper: no command");
  const std::string json = base::dumpLine(toJson(config)) + "\n";
  NORVO_ASSIGN_OR_RETURN(Launched keeper, launch(command));
  const pid_t pid = keeper.pid;
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  std::thread([fd = std::make_shared<UniqueFd>(std::move(keeper.configIn)), json] { writeConfig(fd->get(), json); })
      .detach();
  auto answer = std::make_shared<base::Queue<std::string>>(1);
  std::thread([fd = std::make_shared<UniqueFd>(std::move(keeper.answerOut)), answer] {
    answer->tryPush(readAnswer(fd->get()));
  }).detach();

  std::optional<std::string> line = answer->popFor(timeout);
  if (!line) {
    killKeeper(pid, pidfd.get());
    return base::fail(kNotStartedInTime);
  }
  if (*line == "ready") return dial(config.socket);
  if (line->empty()) return base::fail(kEndedWithoutAnswer);
  constexpr std::string_view kErrorPrefix = "error: ";
  if (line->starts_with(kErrorPrefix)) return base::fail(line->substr(kErrorPrefix.size()));
  return base::fail(*line);
}

}  // namespace norvo::keeper
