// Clients that hold the service's connections without an ordinary request,
// for tests and benchmarks: TCP connections that never start TLS, TLS ones
// that send their head a byte at a time, and long polls sent again as soon
// as they are answered. Each one the service closes is opened again at once,
// so a flood stays whole until it is stopped.
#pragma once

#include <fcntl.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "server/testing/raw_tls.h"

namespace norvo::server::testing {

// A request's bytes as a raw client sends them.
inline std::string request(const std::string& path, const std::string& body, const std::string& token = {},
                           const std::string& extra = {}) {
  return fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1\r\n{}{}Content-Length: {}\r\n\r\n{}", path,
                     token.empty() ? "" : "Authorization: Bearer " + token + "\r\n", extra, body.size(), body);
}

// A TLS client that never blocks: it shakes hands and drips its bytes as
// the service lets it, so that one thread drives a flood of them.
class Dripper {
 public:
  Dripper(int port, const std::string& from) : fd_(openTCP(port, from)) {
    if (fd_ < 0) return;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    ctx_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
  }
  ~Dripper() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
  }
  // Moves on; false once the service closed the connection.
  bool step(std::string_view next) {
    if (fd_ < 0 || closedByPeer(fd_)) return false;
    if (!shaken_) {
      const int r = SSL_connect(ssl_);
      if (r == 1) {
        shaken_ = true;
      } else {
        const int e = SSL_get_error(ssl_, r);
        return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
      }
    }
    const int n = SSL_write(ssl_, next.data(), static_cast<int>(next.size()));
    if (n > 0) return true;
    const int e = SSL_get_error(ssl_, n);
    return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
  }
  int fd() const { return fd_; }

 private:
  int fd_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool shaken_ = false;
};

// Connections that hold the service's without an ordinary request: TCP ones
// that never start TLS, TLS ones that send their head a byte at a time, and
// long polls sent again as soon as they are answered. Each one the service
// closes is opened again at once, so the flood stays whole until it is
// stopped. Loopback addresses from 127.0.0.2 share it.
class Flood {
 public:
  Flood(int port, int idle, int slow, int addresses) : port_(port), idle_(idle, -1), slow_(slow), addresses_(addresses) {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  int open() const { return open_.load(); }

 private:
  std::string from(std::size_t i) const { return fmt::format("127.0.0.{}", 2 + i % addresses_); }

  void run(const std::stop_token& stop) {
    const std::string head = "POST /v1/me HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(4000, 'a');
    std::vector<std::size_t> sent(slow_.size(), 0);
    while (!stop.stop_requested()) {
      int open = 0;
      for (std::size_t i = 0; i < idle_.size(); ++i) {
        if (idle_[i] >= 0 && closedByPeer(idle_[i])) {
          ::close(idle_[i]);
          idle_[i] = -1;
        }
        if (idle_[i] < 0) idle_[i] = openTCP(port_, from(i));
        open += idle_[i] >= 0;
      }
      for (std::size_t i = 0; i < slow_.size(); ++i) {
        auto& c = slow_[i];
        if (c && !c->step(std::string_view(head).substr(sent[i]++ % head.size(), 1))) c.reset();
        if (!c) {
          c = std::make_unique<Dripper>(port_, from(idle_.size() + i));
          sent[i] = 0;
        }
        open += c->fd() >= 0;
      }
      open_ = open;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (int fd : idle_) {
      if (fd >= 0) ::close(fd);
    }
  }

  int port_;
  std::vector<int> idle_;
  std::vector<std::unique_ptr<Dripper>> slow_;
  int addresses_;
  std::atomic<int> open_{0};
  std::jthread thread_;
};

// Long polls of a signed-in device, each sent again with its cursor once
// answered, on threads of their own.
class Polls {
 public:
  Polls(int port, const std::string& token, int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, port, token, i](std::stop_token stop) {
        std::string cursor;
        while (!stop.stop_requested()) {
          RawTLS c(port, fmt::format("127.0.1.{}", 1 + i % 4));
          hold(c.fd());
          for (;;) {
            nlohmann::json body{{"container", "c"}};
            if (!cursor.empty()) body["cursor"] = cursor;
            if (stop.stop_requested() || !c.ok() || !c.send(request("/v1/notices", body.dump(), token))) break;
            auto answer = c.readAnswer(std::chrono::seconds(60));
            if (!answer) break;
            auto j = nlohmann::json::parse(answer->substr(answer->find("\r\n\r\n") + 4), nullptr, false);
            if (j.contains("cursor")) cursor = j["cursor"];
          }
          release(c.fd());
        }
      });
    }
  }
  // A poll waits for news for many seconds: its connection is cut.
  ~Polls() {
    for (auto& t : threads_) t.request_stop();
    std::lock_guard lock(mu_);
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }

 private:
  void hold(int fd) {
    std::lock_guard lock(mu_);
    fds_.push_back(fd);
  }
  void release(int fd) {
    std::lock_guard lock(mu_);
    std::erase(fds_, fd);
  }
  std::mutex mu_;
  std::vector<int> fds_;
  std::vector<std::jthread> threads_;
};

}  // namespace norvo::server::testing
