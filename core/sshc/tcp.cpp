#include "core/sshc/tcp.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace norvo::sshc {
namespace {

// Host and port of a dial address.
std::pair<std::string, std::string> hostPort(const std::string& address) {
  auto colon = address.rfind(':');
  std::string host = address.substr(0, colon), port = colon == std::string::npos ? "22" : address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return {host, port};
}

// Waits for one non-blocking connect; the errno it ended with (0: connected).
int waitConnect(int fd, const base::Context& ctx, std::chrono::steady_clock::time_point deadline) {
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return errno;
  auto sub = ctx.onDone([wake] {
    std::uint64_t one = 1;
    (void)::write(wake, &one, sizeof one);
  });
  int err = 0;
  for (;;) {
    // Rounded up: poll's whole milliseconds, cut short, would time out before the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      err = ETIMEDOUT;
      break;
    }
    pollfd p[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
    int n = ::poll(p, 2, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (p[1].revents != 0) {
      err = ECANCELED;
      break;
    }
    if (p[0].revents != 0) {
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      break;
    }
  }
  sub.reset();
  ::close(wake);
  return err;
}

}  // namespace

base::Result<int> connectTCP(const base::Context& ctx, const std::string& address, std::chrono::milliseconds timeout) {
  auto [host, port] = hostPort(address);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0)
    return base::fail(fmt::format("looking up {}: {}", host, ::gai_strerror(rc)));
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  base::Error last("no address for " + host);
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      last = base::Error::fromErrno("socket", errno);
      continue;
    }
    int err = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    if (err == EINPROGRESS) err = waitConnect(fd, ctx, deadline);
    if (err == 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      // Each write is a whole SSH packet: held back for the host's ACK, a
      // small one (a channel open, a keystroke) waits out its delayed ACK.
      int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      ::freeaddrinfo(found);
      return fd;
    }
    ::close(fd);
    last = err == ECANCELED ? base::Error(ctx.err().value_or(base::Error(base::kContextCanceled)).text())
           : err == ETIMEDOUT ? base::Error(fmt::format("connecting to {}: timed out after {} s", address,
                                                        timeout.count() / 1000), ETIMEDOUT)
                              : base::Error::fromErrno("connecting to " + address, err);
    if (err == ECANCELED) break;
  }
  ::freeaddrinfo(found);
  return std::unexpected(last);
}

base::Result<int> dialAgain(const base::Context& ctx, Prompter& prompter, const std::string& address,
                            const std::function<base::Result<int>()>& connect) {
  using namespace std::chrono_literals;
  static constexpr std::chrono::milliseconds kPauses[] = {250ms, 500ms, 1000ms, 2000ms};
  for (std::size_t attempt = 0;; ++attempt) {
    auto began = std::chrono::steady_clock::now();
    auto result = connect();
    bool quick = std::chrono::steady_clock::now() - began <= 1s;
    if (result || result.error().findCode(EHOSTUNREACH) == nullptr || !quick || attempt == std::size(kPauses))
      return result;
    auto pause = kPauses[attempt];
    trace(prompter, kStageReaching,
          fmt::format("No route to {} yet; the network may still be coming up (after a wake, or on joining a "
                      "network). Trying again in {} ms",
                      address, pause.count()));
    if (ctx.waitFor(pause)) return result;
  }
}

}  // namespace norvo::sshc
