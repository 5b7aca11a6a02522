#include "core/sshc/pump.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace norvo::sshc {

Pump::Pump(int transport) : transport_(transport) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
  ours_ = fds[0];
  sessionEnd_ = fds[1];
  in_ = std::thread([this] { copy(transport_, ours_, true); });
  out_ = std::thread([this] { copy(ours_, transport_, false); });
}

Pump::~Pump() {
  shutdown();
  if (in_.joinable()) in_.join();
  if (out_.joinable()) out_.join();
  if (ours_ >= 0) ::close(ours_);
  if (sessionEnd_ >= 0) ::close(sessionEnd_);
  ::close(transport_);
}

int Pump::takeSessionEnd() { return std::exchange(sessionEnd_, -1); }

void Pump::shutdown() {
  ::shutdown(transport_, SHUT_RDWR);
  if (ours_ >= 0) ::shutdown(ours_, SHUT_RDWR);
  ended_.cancel();
}

void Pump::copy(int from, int to, bool fromTransport) {
  std::vector<char> buf(kPumpBuffer);
  for (;;) {
    ssize_t n = ::recv(from, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (fromTransport) inbound_ += static_cast<std::uint64_t>(n);
    const char* p = buf.data();
    while (n > 0) {
      ssize_t w = ::send(to, p, static_cast<std::size_t>(n), MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        shutdown();
        return;
      }
      p += w;
      n -= w;
    }
  }
  shutdown();
}

}  // namespace norvo::sshc
