// Tests only: a loopback HTTP server answering GET requests from a table of
// paths, one connection at a time, the SHA-256 of a text in hexadecimal, and
// a key that signs update builds.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "base/base64.h"

namespace norvo::platform::testing {

// Answers GET requests on loopback from a table of paths; 404 otherwise.
class LoopbackServer {
 public:
  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 8);
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) return;
        serve(peer);
        ::close(peer);
      }
    });
  }
  ~LoopbackServer() {
    thread_.request_stop();
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  void put(const std::string& path, std::string body) {
    std::lock_guard lock(mu_);
    files_[path] = std::move(body);
  }
  int requests() const { return requests_; }

 private:
  void serve(int peer) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(peer, buffer, sizeof buffer);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    ++requests_;
    std::istringstream line(request);
    std::string method, path;
    line >> method >> path;
    std::string body, status = "200 OK";
    {
      std::lock_guard lock(mu_);
      auto it = files_.find(path);
      if (it == files_.end()) {
        status = "404 Not Found";
      } else {
        body = it->second;
      }
    }
    const std::string head = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n";
    const std::string out = head + body;
    for (std::size_t sent = 0; sent < out.size();) {
      const ssize_t n = ::write(peer, out.data() + sent, out.size() - sent);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::map<std::string, std::string> files_;
  std::atomic<int> requests_ = 0;
  std::jthread thread_;
};

inline std::string sha256(std::string_view data) {
  unsigned char d[32];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  std::string out;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned int i = 0; i < n; ++i) {
    out += kDigits[d[i] >> 4];
    out += kDigits[d[i] & 15];
  }
  return out;
}

// An Ed25519 key pair that signs builds: the public key as app.updateKey holds it.
struct UpdateSigner {
  UpdateSigner() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
  }
  ~UpdateSigner() { EVP_PKEY_free(key); }
  std::string publicKey() const {
    unsigned char raw[32];
    std::size_t n = sizeof raw;
    EVP_PKEY_get_raw_public_key(key, raw, &n);
    return base::encodeBase64(std::string_view(reinterpret_cast<char*>(raw), n));
  }
  std::string sign(std::string_view data) const {
    unsigned char sig[64];
    std::size_t n = sizeof sig;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(ctx, sig, &n, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    EVP_MD_CTX_free(ctx);
    return base::encodeBase64(std::string_view(reinterpret_cast<char*>(sig), n));
  }
  UpdateSigner(const UpdateSigner&) = delete;
  UpdateSigner& operator=(const UpdateSigner&) = delete;
  EVP_PKEY* key = nullptr;
};

}  // namespace norvo::platform::testing
