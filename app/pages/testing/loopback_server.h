// Tests only: a small HTTP server on loopback whose answers each test sets
// path by path — a page, a redirect, an answer that comes late, a connection
// closed without one — and which keeps the request line of everything it
// was sent, so a test can tell that a request never arrived. It listens on
// 127.0.0.1, or on [::] taking IPv4 too, on a port of the system's choice.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace norvo::app_pages::testing {

class LoopbackServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::string type = "text/html";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};  // how long the server waits before it answers
    bool hangUp = false;                 // closes the connection without a word
  };

  explicit LoopbackServer(bool bothFamilies = false) {
    listener_ = ::socket(bothFamilies ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return;
    int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    bool bound = false;
    if (bothFamilies) {
      int off = 0;
      ::setsockopt(listener_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_addr = in6addr_any;
      bound = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    } else {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bound = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    if (!bound || ::listen(listener_, 64) != 0) return;
    sockaddr_storage got{};
    socklen_t length = sizeof got;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&got), &length);
    port_ = ntohs(got.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&got)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&got)->sin_port);
    accepting_ = std::thread([this] { acceptLoop(); });
  }
  ~LoopbackServer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      wake_.notify_all();
    }
    if (accepting_.joinable()) accepting_.join();
    for (auto& t : connections_) t.join();
    if (listener_ >= 0) ::close(listener_);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // 0 when the server could not listen.
  int port() const { return port_; }
  // The answer to a path (without its query); others get 404.
  void answer(const std::string& path, Answer a) {
    std::lock_guard lock(mu_);
    answers_[path] = std::move(a);
  }
  void page(const std::string& path, std::string html) {
    Answer a;
    a.body = std::move(html);
    answer(path, std::move(a));
  }
  // A page that comes `delay` after it was asked for.
  void latePage(const std::string& path, std::string html, std::chrono::milliseconds delay) {
    Answer a;
    a.body = std::move(html);
    a.delay = delay;
    answer(path, std::move(a));
  }
  void redirect(const std::string& path, std::string to) {
    Answer a;
    a.status = 302;
    a.headers.emplace_back("Location", std::move(to));
    answer(path, std::move(a));
  }
  void hangUp(const std::string& path) {
    Answer a;
    a.hangUp = true;
    answer(path, std::move(a));
  }
  // The request lines received so far ("GET /x HTTP/1.1").
  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void acceptLoop() {
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (stopping_) return;
      }
      // Looks at the stop flag between waits: a listening socket's shutdown
      // wakes accept on some kernels only.
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mu_);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    std::string head;
    char buf[4096];
    // A browser opens connections ahead of its requests: one that stays
    // quiet is let go when the server stops.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, 100);
      {
        std::lock_guard lock(mu_);
        if (stopping_) break;
      }
      if (ready == 0) continue;
      if (ready < 0) break;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    if (head.find("\r\n") == std::string::npos) {
      ::close(fd);
      return;
    }
    const std::string line = head.substr(0, head.find("\r\n"));
    Answer a;
    a.status = 404;
    a.body = "not here";
    {
      std::lock_guard lock(mu_);
      requests_.push_back(line);
      const auto start = line.find(' ');
      const auto end = line.find_first_of(" ?", start + 1);
      if (start != std::string::npos && end != std::string::npos)
        if (auto it = answers_.find(line.substr(start + 1, end - start - 1)); it != answers_.end()) a = it->second;
    }
    if (a.delay.count() > 0) {
      std::unique_lock lock(mu_);
      wake_.wait_for(lock, a.delay, [&] { return stopping_; });
    }
    if (!a.hangUp) {
      std::string out = "HTTP/1.1 " + std::to_string(a.status) + " Answer\r\nContent-Type: " + a.type +
                        "\r\nContent-Length: " + std::to_string(a.body.size()) +
                        "\r\nCache-Control: no-store\r\nConnection: close\r\n";
      for (const auto& [name, value] : a.headers) out += name + ": " + value + "\r\n";
      out += "\r\n" + a.body;
      for (std::string_view rest = out; !rest.empty();) {
        const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread accepting_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;                   // mu_
  std::map<std::string, Answer> answers_;   // mu_
  std::vector<std::string> requests_;       // mu_
  std::vector<std::thread> connections_;    // mu_; joined once accepting has ended
};

}  // namespace norvo::app_pages::testing
