#include "core/sshc/pump.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/sshc/channel.h"
#include "core/sshc/tcp.h"

namespace norvo::sshc {
namespace {

bool sendAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// A host that holds back a small packet until the last one is acknowledged
// (a channel's confirmation, then its first data) would wait out our
// delayed ACK, about 40 ms, on every short connection of a forward. The
// kernel leaves quick ACKs on its own, so again after each read.
void hurryAcks(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

// How often a wait for inbound bytes looks at the kernel's count when
// nothing of ours reads the socket.
constexpr auto kInboundLook = std::chrono::milliseconds(10);

class SocketTransport final : public Transport {
 public:
  explicit SocketTransport(int fd) : fd_(fd), tcp_(isTCP(fd)) {}
  ~SocketTransport() override { ::close(fd_); }
  ssize_t read(char* buf, std::size_t n) override {
    for (;;) {
      ssize_t got = ::recv(fd_, buf, n, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got > 0 && tcp_) hurryAcks(fd_);
      return got;
    }
  }
  bool write(const char* buf, std::size_t n) override { return sendAll(fd_, buf, n); }
  void shutdown() override { ::shutdown(fd_, SHUT_RDWR); }
  int socket() const override { return tcp_ ? fd_ : -1; }

 private:
  static bool isTCP(int fd) {
    int protocol = 0;
    socklen_t len = sizeof protocol;
    return ::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &len) == 0 && protocol == IPPROTO_TCP;
  }

  const int fd_;
  const bool tcp_;  // a ProxyCommand's socketpair has no ACKs to hurry
};

class ChannelTransport final : public Transport {
 public:
  explicit ChannelTransport(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  ~ChannelTransport() override { channel_->close(); }
  ssize_t read(char* buf, std::size_t n) override {
    auto got = channel_->read(buf, n);
    return got ? static_cast<ssize_t>(*got) : -1;
  }
  bool write(const char* buf, std::size_t n) override {
    return channel_->write(std::string_view(buf, n)).has_value();
  }
  void shutdown() override { channel_->close(); }
  bool closeWrite() override {
    if (channel_->closeWrite()) return true;
    channel_->close();
    return false;
  }
  bool relay(int fd, std::shared_ptr<PumpMeter> meter) override { return channel_->relay(fd, std::move(meter)); }

 private:
  const std::shared_ptr<Channel> channel_;
};

}  // namespace

void PumpMeter::received(std::size_t n) {
  inbound += n;
  if (waiters.load() > 0) {
    std::lock_guard lock(mu);
    cv.notify_all();
  }
}

void PumpMeter::finish() {
  std::lock_guard lock(mu);
  moved = true;
  cv.notify_all();
}

std::unique_ptr<Transport> socketTransport(int fd) { return std::make_unique<SocketTransport>(fd); }

std::unique_ptr<Transport> channelTransport(std::shared_ptr<Channel> channel) {
  return std::make_unique<ChannelTransport>(std::move(channel));
}

Pump::Pump(std::unique_ptr<Transport> transport) : transport_(std::move(transport)) {
  if (const int fd = transport_->socket(); fd >= 0) {
    // The transport keeps its descriptor and libssh gets one of its own:
    // each closes only its own.
    sessionEnd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (sessionEnd_ < 0) {
      notPumping_ = base::Error::fromErrno("sharing the connection's socket with the session", errno);
      return;
    }
    direct_ = fd;
    return;
  }
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    notPumping_ = base::Error::fromErrno("making the session's socketpair", errno);
    return;
  }
  ours_ = fds[0];
  sessionEnd_ = fds[1];
  auto started = [this]() -> base::Status {
    if (transport_->relay(ours_, meter_)) {
      NORVO_ASSIGN_OR_RETURN(in_, base::Thread::start([this] { watchRelay(); }));
      return {};
    }
    NORVO_ASSIGN_OR_RETURN(in_, base::Thread::start([this] { fromTransport(); }));
    NORVO_ASSIGN_OR_RETURN(out_, base::Thread::start([this] { toTransport(); }));
    return {};
  }();
  if (!started) {
    notPumping_ = started.error();
    stop();
  }
}

base::Status Pump::ready() const {
  if (notPumping_) return std::unexpected(*notPumping_);
  return {};
}

Pump::~Pump() {
  stop();
  if (ours_ >= 0) ::close(ours_);
  if (sessionEnd_ >= 0) ::close(sessionEnd_);
}

void Pump::stop() {
  shutdown();
  if (in_.joinable()) in_.join();
  if (out_.joinable()) out_.join();
  std::unique_ptr<Transport> gone;
  {
    std::lock_guard lock(mu_);
    gone = std::move(transport_);
  }
}

int Pump::takeSessionEnd() { return std::exchange(sessionEnd_, -1); }

void Pump::sessionRead() {
  if (direct_ >= 0) hurryAcks(direct_);
}

void Pump::sessionClosed() {
  if (direct_ >= 0) shutdown();
}

std::uint64_t Pump::inbound() const {
  if (direct_ >= 0) {
    std::lock_guard lock(mu_);
    if (transport_)
      if (auto n = receivedBytes(direct_)) meter_->inbound.store(*n);
  }
  return meter_->inbound.load();
}

void Pump::shutdown() {
  {
    std::lock_guard lock(mu_);
    if (transport_) transport_->shutdown();
  }
  if (ours_ >= 0) ::shutdown(ours_, SHUT_RDWR);
  ended_.cancel();
  std::lock_guard lock(meter_->mu);
  meter_->cv.notify_all();
}

bool Pump::waitInbound(std::uint64_t seen, base::Clock::duration timeout, const base::Context& stop) {
  PumpMeter& m = *meter_;
  auto sub = stop.onDone([&m] {
    std::lock_guard lock(m.mu);
    m.cv.notify_all();
  });
  const auto deadline = base::Clock::now() + timeout;
  // A pump that moves the bytes wakes its waiters as they come; otherwise
  // the kernel's count is looked at now and then.
  const base::Clock::duration look = direct_ >= 0 ? base::Clock::duration(kInboundLook) : timeout;
  std::unique_lock lock(m.mu);
  ++m.waiters;
  while (inbound() <= seen && !ended_.done() && !stop.done()) {
    const auto now = base::Clock::now();
    if (now >= deadline) break;
    m.cv.wait_for(lock, std::min(look, deadline - now));
  }
  --m.waiters;
  return inbound() > seen;
}

void Pump::fromTransport() {
  pthread_setname_np(pthread_self(), "sshc-pump-in");
  std::vector<char> buf(kPumpBuffer);
  for (;;) {
    ssize_t n = transport_->read(buf.data(), buf.size());
    if (n <= 0) break;
    meter_->received(static_cast<std::size_t>(n));
    if (!sendAll(ours_, buf.data(), static_cast<std::size_t>(n))) {
      // The session let go of its end: what it wrote last, its goodbye,
      // may still be on its way to the host, and that direction ends the
      // pump once it has gone.
      if (errno == EPIPE) return;
      break;
    }
  }
  shutdown();
}

void Pump::watchRelay() {
  pthread_setname_np(pthread_self(), "sshc-relay");
  {
    std::unique_lock lock(meter_->mu);
    meter_->cv.wait(lock, [&] { return meter_->moved || ended_.done(); });
  }
  shutdown();
}

void Pump::toTransport() {
  pthread_setname_np(pthread_self(), "sshc-pump-out");
  std::vector<char> buf(kPumpBuffer);
  for (;;) {
    ssize_t n = ::recv(ours_, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    // The session's orderly end: the host's side ends the pump, or stop().
    if (n == 0 && transport_->closeWrite()) return;
    if (n <= 0 || !transport_->write(buf.data(), static_cast<std::size_t>(n))) break;
  }
  shutdown();
}

}  // namespace norvo::sshc
