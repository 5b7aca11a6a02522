// Port forwards: a TCP port on this device's IPv4 loopback whose every
// connection is carried over the host's shared SSH connection to the same
// host's localhost at the remote port.
//
// A forward passes through starting (the dispatcher entered it; its task
// routes, dials and listens), running (the accept loop carries
// connections; problems of single connections are reported as text on a
// running forward) and gone (stopped, failed, or the core stopped). Its
// context is the one stop signal. The listening socket belongs to the
// accept loop, which closes it; a stop only shuts it down, which wakes the
// loop.
//
// A carried connection half-closes as `ssh -L` does: the local side's end
// of data becomes the channel's EOF, and the host's reply is still carried
// until the host ends its data or a write to the local side fails.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "base/thread.h"
#include "core/bus/asker.h"
#include "core/bus/core.h"
#include "core/bus/remote.h"
#include "core/bus/unbuilt.h"

namespace norvo::bus {

using core::v1::CoreToApp;
using State = core::v1::Forward::State;

struct Forward {
  std::uint64_t id = 0;
  base::Context ctx = base::Context::background();
  int listener = -1;            // Core::mu_; owned by the accept loop once it runs
  std::uint32_t localPort = 0;  // set before the accept loop starts
  std::uint32_t remotePort = 0;
  std::shared_ptr<const core::v1::Start> start;
  std::vector<sshc::Hop> hops;
  std::string key;
  std::function<void()> release;  // the start's pool reference; the first run counts
  std::mutex errMu;
  std::string lastErr;  // errMu
  // Held by whatever ends the forward and says so (a stop, a failed start),
  // from taking it out of the core's forwards to its message: a stop's
  // STATE_STOPPED then always comes before the STATE_FAILED of the dial it
  // cancelled, and a forward that failed first is not also stopped. Taken
  // before Core::mu_.
  std::mutex endMu;
};

namespace {

// Ports tried after the wanted one when the core chooses.
constexpr std::uint32_t kPortsTried = 20;
constexpr std::size_t kCopyBuffer = 64 * 1024;
// The host's side is read in one piece as large as the channel holds: the
// room a read leaves is what the channel lets the host send ahead when it
// next widens the window, so reads that take everything keep it wide.
// Only the pages a read fills are ever touched.
constexpr std::size_t kHostReadBuffer = sshc::kChannelBuffer;

void sendForward(Core& core, std::uint64_t id, State state, std::uint32_t localPort, const std::string& error) {
  CoreToApp out;
  auto* f = out.mutable_forward();
  f->set_forward_id(id);
  f->set_state(state);
  f->set_local_port(localPort);
  f->set_error(error);
  core.send(out);
}

base::Status checkPorts(std::uint32_t localPort, std::uint32_t remotePort) {
  if (remotePort < 1 || remotePort > kMaxPort) return base::fail(fmt::format("port {} is no port of the host", remotePort));
  if (localPort > kMaxPort) return base::fail(fmt::format("port {} is no port here", localPort));
  return {};
}

// A listening socket on 127.0.0.1:port, or the errno of the failure.
std::expected<int, int> listenOn(std::uint32_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(err);
  }
  return fd;
}

base::Error cannotOpen(std::uint32_t port, int err) {
  return base::Error::fromErrno(fmt::format("port {} cannot be opened here", port), err);
}

// The listening socket and its port: the wanted port as it is, or with 0
// the remote port or one of the next ports that is free.
base::Result<std::pair<int, std::uint32_t>> listen(std::uint32_t localPort, std::uint32_t remotePort) {
  if (localPort != 0) {
    auto fd = listenOn(localPort);
    if (!fd) return std::unexpected(cannotOpen(localPort, fd.error()));
    return std::pair{*fd, localPort};
  }
  const std::uint32_t last = std::min(remotePort + kPortsTried, kMaxPort);
  for (std::uint32_t port = remotePort; port <= last; ++port) {
    auto fd = listenOn(port);
    if (fd) return std::pair{*fd, port};
    if (fd.error() != EADDRINUSE) return std::unexpected(cannotOpen(port, fd.error()));
  }
  return base::fail(fmt::format("ports {} to {} are all in use here", remotePort, last));
}

// Writes all of `bytes` to a socket; false when the peer is gone.
bool writeAll(int fd, const char* bytes, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, bytes, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    bytes += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// The end of a carried connection: set once by whichever side ends it.
class Ending {
 public:
  void end() {
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }
  void wait(const base::Context& ctx) {
    auto sub = ctx.onDone([this] { end(); });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ended_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;
};

}  // namespace

void Core::onStartForward(const core::v1::StartForward& message) {
  const std::uint64_t id = message.forward_id();
  auto forward = std::make_shared<Forward>();
  forward->id = id;
  forward->ctx = base::Context::withCancel(ctx_);
  forward->remotePort = message.remote_port();
  {
    // Entered on the dispatcher, so that a StopForward right behind this
    // message finds it.
    std::lock_guard lock(mu_);
    forward->start = start_;
    if (!forwards_.try_emplace(id, forward).second) {
      forward->ctx.cancel();
      return;  // a second start of a running forward changes nothing
    }
  }
  auto started = startTask([this, id, forward, message] {
    auto fail = [&](const base::Error& error) {
      forward->ctx.cancel();
      std::lock_guard ending(forward->endMu);
      dropForward(forward);
      sendForward(*this, forward->id, core::v1::Forward::STATE_FAILED, 0, error.text());
    };
    if (!forward->start) return fail(base::Error("the core was not started"));
    if (auto checked = checkPorts(message.local_port(), message.remote_port()); !checked) return fail(checked.error());
    sendForward(*this, forward->id, core::v1::Forward::STATE_STARTING, 0, "");
    const auto& dest = message.destination();
    sshc::Target target{dest.host(), dest.user(), static_cast<int>(dest.port()), dest.jump(), false};
    auto hops = sshc::route(target, routeEnv(forward->start.get()));
    if (!hops) return fail(hops.error());
    forward->hops = *hops;
    forward->key = sshc::routeKey(*hops);
    auto asker = std::make_shared<Asker>(shared_from_this(), 0);
    auto lease = pool_.get(forward->ctx, forward->key, [&](const base::Context& dialCtx) {
      return dialer(*forward->start).dial(dialCtx, forward->hops, asker);
    });
    if (!lease) return fail(base::Error(openFailureText(lease.error())));
    forward->release = lease->release;
    auto listening = listen(message.local_port(), message.remote_port());
    if (!listening) {
      forward->release();
      return fail(listening.error());
    }
    forward->localPort = listening->second;
    bool wanted = false;
    {
      std::lock_guard lock(mu_);
      auto it = forwards_.find(id);
      wanted = it != forwards_.end() && it->second == forward && !forward->ctx.done();
      if (wanted) forward->listener = listening->first;
    }
    if (!wanted) {
      // Stopped meanwhile: the stop has reported already.
      ::close(listening->first);
      forward->release();
      return;
    }
    sendForward(*this, id, core::v1::Forward::STATE_RUNNING, forward->localPort, "");
    acceptForward(forward);
  });
  if (!started) {
    dropForward(forward);
    sendForward(*this, id, core::v1::Forward::STATE_FAILED, 0, started.error().text());
  }
}

void Core::endForward(Forward& forward) {
  // Cancelled first, so that the accept loop takes its end as wanted.
  forward.ctx.cancel();
  // Under the lock: the accept loop closes the socket only after taking it out.
  std::lock_guard lock(mu_);
  if (forward.listener >= 0) ::shutdown(forward.listener, SHUT_RDWR);
}

bool Core::dropForward(const std::shared_ptr<Forward>& forward) {
  std::lock_guard lock(mu_);
  auto it = forwards_.find(forward->id);
  if (it == forwards_.end() || it->second != forward) return false;
  forwards_.erase(it);
  return true;
}

void Core::acceptForward(std::shared_ptr<Forward> forward) {
  int listener = -1;
  {
    std::lock_guard lock(mu_);
    listener = forward->listener;
  }
  int err = 0;
  for (;;) {
    int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      err = errno;
      break;
    }
    auto carried = startTask([this, forward, conn] { carry(forward, conn); });
    if (!carried) {
      ::close(conn);
      forwardProblem(*forward, "a connection here was turned away: " + carried.error().text());
    }
  }
  if (!forward->ctx.done()) {
    // Not a stop's doing: a stop cancels before it wakes the loop.
    std::lock_guard ending(forward->endMu);
    if (dropForward(forward)) {
      forward->ctx.cancel();
      sendForward(*this, forward->id, core::v1::Forward::STATE_FAILED, forward->localPort,
                  "the port here closed: " + base::Error::fromErrno("accept", err).text());
    }
  }
  {
    std::lock_guard lock(mu_);
    forward->listener = -1;
  }
  ::close(listener);
  forward->release();
}

void Core::carry(std::shared_ptr<Forward> forward, int conn) {
  // A connection the host's lost link would need a question for is
  // refused: nobody is there to answer for a background connection.
  auto lease = pool_.get(forward->ctx, forward->key, [&](const base::Context& dialCtx) {
    return dialer(*forward->start).dial(dialCtx, forward->hops, std::make_shared<sshc::Silent>());
  });
  if (!lease) {
    forwardProblem(*forward, "could not reach the host: " + openFailureText(lease.error()));
    ::close(conn);
    return;
  }
  auto channel = lease->client->dialTCP("localhost", static_cast<int>(forward->remotePort));
  if (!channel) {
    forwardProblem(*forward, fmt::format("nothing on the host took the connection to port {}", forward->remotePort));
    lease->release();
    ::close(conn);
    return;
  }
  auto ch = *channel;
  Ending ending;
  auto toHost = base::Thread::start([&] {
    std::string buf(kCopyBuffer, '\0');
    for (;;) {
      ssize_t n = ::recv(conn, buf.data(), buf.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (!ch->write(std::string_view(buf.data(), static_cast<std::size_t>(n)))) return ending.end();
    }
    // The local side sent all it will: the host hears the end and may still answer.
    if (!ch->closeWrite()) ending.end();
  });
  auto toLocal = base::Thread::start([&] {
    auto buf = std::make_unique_for_overwrite<char[]>(kHostReadBuffer);
    for (;;) {
      auto n = ch->read(buf.get(), kHostReadBuffer);
      if (!n || *n == 0 || !writeAll(conn, buf.get(), *n)) break;
    }
    ending.end();
  });
  // A copy that gets no thread ends the connection as soon as it began.
  if (toHost && toLocal) forwardProblem(*forward, "");
  else forwardProblem(*forward, "a connection here was turned away: " + (toHost ? toLocal : toHost).error().text());
  if (toHost && toLocal) ending.wait(forward->ctx);
  ch->close();
  ::shutdown(conn, SHUT_RDWR);
  if (toHost) toHost->join();
  if (toLocal) toLocal->join();
  lease->release();
  ::close(conn);
}

void Core::forwardProblem(Forward& forward, const std::string& problem) {
  std::lock_guard lock(forward.errMu);
  if (problem == forward.lastErr) return;
  forward.lastErr = problem;
  sendForward(*this, forward.id, core::v1::Forward::STATE_RUNNING, forward.localPort, problem);
}

void Core::onStopForward(const core::v1::StopForward& message) {
  std::shared_ptr<Forward> forward;
  {
    std::lock_guard lock(mu_);
    auto it = forwards_.find(message.forward_id());
    if (it == forwards_.end()) return;
    forward = it->second;
  }
  std::lock_guard ending(forward->endMu);
  if (!dropForward(forward)) return;  // it failed meanwhile, and said so
  endForward(*forward);
  sendForward(*this, forward->id, core::v1::Forward::STATE_STOPPED, 0, "");
}

void Core::stopForwards() {
  std::map<std::uint64_t, std::shared_ptr<Forward>> all;
  {
    std::lock_guard lock(mu_);
    all.swap(forwards_);
  }
  for (const auto& [id, forward] : all) endForward(*forward);
}

}  // namespace norvo::bus
