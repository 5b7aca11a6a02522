// Connections to the service made by hand: bytes no client would send, and
// clients that only hold a connection. Each may come from any loopback
// address, so that a test can be many addresses at once.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvo::server::testing {

// A TCP connection from `from` to 127.0.0.1:`port`; -1 when refused.
inline int openTCP(int port, const std::string& from = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in src{};
  src.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &src.sin_addr);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the other end closed `fd` (or reset it), looking without waiting.
inline bool closedByPeer(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

class RawTLS {
 public:
  // Connects and finishes the TLS handshake; ok() says whether it did. The
  // service's certificate is not checked: the test talks to its own.
  explicit RawTLS(int port, const std::string& from = "127.0.0.1") {
    ctx_ = SSL_CTX_new(TLS_client_method());
    fd_ = openTCP(port, from);
    if (fd_ < 0 || !ctx_) return;
    setTimeout(std::chrono::seconds(30));
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    ok_ = SSL_connect(ssl_) == 1;
  }
  ~RawTLS() {
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
    if (ctx_) SSL_CTX_free(ctx_);
  }
  RawTLS(const RawTLS&) = delete;
  RawTLS& operator=(const RawTLS&) = delete;

  bool ok() const { return ok_; }
  int fd() const { return fd_; }

  bool send(std::string_view bytes) {
    while (ok_ && !bytes.empty()) {
      const int n = SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok_;
  }

  // Everything the service sends until it closes; stops at `limit` (and
  // says so in `closed`).
  std::string readToEnd(std::chrono::milliseconds limit, bool* closed = nullptr) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + limit;
    setTimeout(std::chrono::milliseconds(200));
    bool ended = false;
    char buf[16384];
    while (ok_ && std::chrono::steady_clock::now() < end) {
      const int n = SSL_read(ssl_, buf, sizeof buf);
      if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      const int err = SSL_get_error(ssl_, n);
      if (err == SSL_ERROR_WANT_READ || (err == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK))) {
        continue;
      }
      ended = true;
      break;
    }
    if (closed) *closed = ended;
    return out;
  }

  // One whole answer: its head and the body its Content-Length gives.
  std::optional<std::string> readAnswer(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    setTimeout(std::chrono::milliseconds(200));
    char buf[16384];
    for (;;) {
      const auto head = pending_.find("\r\n\r\n");
      if (head != std::string::npos) {
        const auto at = pending_.find("Content-Length: ");
        const std::size_t length = at != std::string::npos && at < head ? std::strtoul(pending_.c_str() + at + 16, nullptr, 10) : 0;
        if (pending_.size() >= head + 4 + length) {
          std::string answer = pending_.substr(0, head + 4 + length);
          pending_.erase(0, answer.size());
          return answer;
        }
      }
      if (!ok_ || std::chrono::steady_clock::now() >= end) return std::nullopt;
      const int n = SSL_read(ssl_, buf, sizeof buf);
      if (n > 0) {
        pending_.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      const int err = SSL_get_error(ssl_, n);
      if (err != SSL_ERROR_WANT_READ && !(err == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK))) {
        return std::nullopt;
      }
    }
  }

 private:
  void setTimeout(std::chrono::milliseconds t) {
    timeval tv{static_cast<time_t>(t.count() / 1000), static_cast<suseconds_t>((t.count() % 1000) * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }

  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool ok_ = false;
  std::string pending_;
};

// The answers in what a connection read, in order: each one's status, and
// whether it said the connection ends with it.
struct RawAnswer {
  int status = 0;
  bool close = false;
  std::string body;
};

inline std::vector<RawAnswer> splitAnswers(std::string_view bytes) {
  std::vector<RawAnswer> out;
  while (bytes.starts_with("HTTP/1.1 ")) {
    const auto head = bytes.find("\r\n\r\n");
    if (head == std::string_view::npos) break;
    const std::string_view text = bytes.substr(0, head);
    RawAnswer a;
    a.status = std::atoi(std::string(text.substr(9, 3)).c_str());
    a.close = text.find("\r\nConnection: close") != std::string_view::npos;
    std::size_t length = 0;
    if (auto at = text.find("\r\nContent-Length: "); at != std::string_view::npos) {
      length = std::strtoul(std::string(text.substr(at + 18, 12)).c_str(), nullptr, 10);
    }
    a.body = std::string(bytes.substr(head + 4, length));
    bytes.remove_prefix(std::min(bytes.size(), head + 4 + length));
    // A 100 Continue is a word before the answer, not one.
    if (a.status != 100) out.push_back(std::move(a));
  }
  return out;
}

}  // namespace norvo::server::testing
