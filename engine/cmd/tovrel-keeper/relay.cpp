// `attach` and `join`: a keeper's socket carried over standard input and
// output, so a client on another host reaches it through one SSH channel.
//
// The relay reads no frame. Two tasks copy bytes: standard input to the
// socket, and the socket to standard output. When standard input ends the
// whole connection is shut at once (output the keeper still had is dropped:
// the client has gone), which also ends the other copy; when the keeper ends
// the connection, the relay ends with it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "base/quote.h"
#include "base/thread.h"
#include "engine/cmd/tovrel-keeper/command_line.h"
#include "engine/cmd/tovrel-keeper/output.h"
#include "engine/host/hostkeeper/hostkeeper.h"
#include "engine/keeper/agent_pointer.h"
#include "engine/keeper/client_conn.h"
#include "engine/keeper/state_files.h"
#include "engine/keeper/unique_fd.h"

namespace norvo::tovrelkeeper {
namespace {

using keeper::UniqueFd;

// How long the relay waits for its last write to standard output once the connection is shut.
constexpr int kDrainLimitMs = 1000;

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

base::Result<UniqueFd> connectUnix(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path)
    return base::fail(fmt::format("the socket path {} is longer than {} bytes", path, sizeof addr.sun_path - 1));
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return base::failErrno("socket", errno);
  int r;
  while ((r = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr)) != 0 && errno == EINTR) {
  }
  if (r != 0) return base::failErrno("dial unix " + path, errno);
  return fd;
}

// Writes all of data; false once the other end is gone.
bool writeAll(int fd, const char* data, std::size_t n, bool isSocket) {
  while (n > 0) {
    const ssize_t w = isSocket ? ::send(fd, data, n, MSG_NOSIGNAL) : ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Copies `from` to `to` until `from` ends, a write fails, or `stop` becomes
// readable. Waiting through poll lets the main task end a copy whose source
// (standard input) would otherwise block forever.
void copy(int from, int to, bool toSocket, int stop) {
  char buf[65536];
  for (;;) {
    pollfd p[2] = {{from, POLLIN, 0}, {stop, POLLIN, 0}};
    const int n = ::poll(p, stop >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (stop >= 0 && p[1].revents != 0)) return;
    const ssize_t r = ::read(from, buf, sizeof buf);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0 || !writeAll(to, buf, static_cast<std::size_t>(r), toSocket)) return;
  }
}

// The keeper identifier of `sub`'s argument, or the failure line.
bool checkId(std::string_view sub, const std::string& id) {
  if (keeper::validId(id)) return true;
  failWith(sub, base::quote(id) + " is not a keeper id");
  return false;
}

}  // namespace

base::Status relay(const std::string& socketPath, const std::string& id, int in, int out) {
  auto conn = connectUnix(socketPath);
  if (!conn) return base::fail(fmt::format("keeper {} is not running", id), conn.error());
  const int sock = conn->get();
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) != 0) return base::failErrno("pipe", errno);
  UniqueFd stopRead(stop[0]), stopWrite(stop[1]);

  // Each copy drops one byte into `done` as it ends: "t" towards the keeper, "f" from it.
  int done[2];
  if (::pipe2(done, O_CLOEXEC) != 0) return base::failErrno("pipe", errno);
  UniqueFd doneRead(done[0]), doneWrite(done[1]);

  NORVO_ASSIGN_OR_RETURN(base::Thread toKeeper, base::Thread::start([&] {
    copy(in, sock, true, stopRead.get());
    ::shutdown(sock, SHUT_RDWR);  // the client is gone: the keeper hears it at once
    (void)!::write(doneWrite.get(), "t", 1);
  }));
  auto fromKeeperMade = base::Thread::start([sock, out, doneFd = doneWrite.get()] {
    copy(sock, out, false, -1);
    (void)!::write(doneFd, "f", 1);
  });
  if (!fromKeeperMade) {
    ::shutdown(sock, SHUT_RDWR);
    (void)!::write(stopWrite.get(), "x", 1);
    toKeeper.join();
    return std::unexpected(fromKeeperMade.error());
  }
  base::Thread fromKeeper = std::move(*fromKeeperMade);
  char first = 0;
  while (::read(doneRead.get(), &first, 1) < 0 && errno == EINTR) {
  }
  ::shutdown(sock, SHUT_RDWR);
  (void)!::write(stopWrite.get(), "x", 1);
  toKeeper.join();
  // The copy from the keeper ends as soon as the socket is shut, unless it is
  // stuck writing to an output nobody reads; then it is left to the process's end.
  bool fromEnded = first == 'f';
  for (char c; !fromEnded;) {
    pollfd p{doneRead.get(), POLLIN, 0};
    if (::poll(&p, 1, kDrainLimitMs) <= 0 || ::read(doneRead.get(), &c, 1) != 1) break;
    fromEnded = c == 'f';
  }
  if (fromEnded) {
    fromKeeper.join();
  } else {
    // Its descriptors stay open for it; the process ends soon after.
    (void)conn->release();
    (void)doneWrite.release();
    fromKeeper.detach();
  }
  return {};
}

int attachCommand(const std::vector<std::string>& args) {
  const std::string& id = args[0];
  if (!checkId("attach", id)) return 1;
  auto folder = keepersFolder();
  if (!folder) return failWith("attach", folder.error().text());
  const std::string socket = keeper::socketPath(*folder, id);

  std::string agent;
  if (args.size() == 2) {
    // Only a real agent is pointed at; a failure leaves the shell without one, not the client.
    if (const char* a = std::getenv("SSH_AUTH_SOCK"); a != nullptr && *a != '\0' && keeper::pointAgent(socket, a))
      agent = a;
  }
  ::signal(SIGPIPE, SIG_IGN);
  auto relayed = relay(socket, id);
  if (!agent.empty()) (void)keeper::unpointAgent(socket, agent);
  if (!relayed) return failWith("attach", relayed.error().text());
  return 0;
}

int joinCommand(const std::vector<std::string>& args) {
  const std::string& id = args[0];
  if (!checkId("join", id)) return 1;
  auto folder = keepersFolder();
  if (!folder) return failWith("join", folder.error().text());
  const std::string socket = keeper::socketPath(*folder, id);
  const std::string join = keeper::joinPath(socket);
  if (!exists(join) && exists(socket)) return failWith("join", keeper::kCannotJoin, hostkeeper::kExitCannotJoin);
  ::signal(SIGPIPE, SIG_IGN);
  if (auto relayed = relay(join, id); !relayed) return failWith("join", relayed.error().text());
  return 0;
}

}  // namespace norvo::tovrelkeeper
