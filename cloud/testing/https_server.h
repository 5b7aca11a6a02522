// Tests only: a certificate authority made on the spot, and a loopback HTTPS
// server that answers every request through a handler, one thread per
// connection, so that concurrent requests meet concurrently.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cloud/transport.h"

namespace norvo::cloud::testing {

// A CA and one server certificate it signed for the given host names.
class TestAuthority {
 public:
  TestAuthority(const std::string& name, const std::vector<std::string>& hosts) {
    caKey_ = EVP_EC_gen("P-256");
    ca_ = make(name, caKey_, nullptr, caKey_, "critical,CA:TRUE", "");
    serverKey_ = EVP_EC_gen("P-256");
    std::string names;
    for (const auto& h : hosts) names += (names.empty() ? "DNS:" : ",DNS:") + h;
    server_ = make(hosts.front(), serverKey_, ca_, caKey_, "CA:FALSE", names);
  }
  ~TestAuthority() {
    X509_free(ca_);
    X509_free(server_);
    EVP_PKEY_free(caKey_);
    EVP_PKEY_free(serverKey_);
  }
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  // Writes the CA's certificate as PEM to `path`.
  void writeCA(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "w");
    PEM_write_X509(f, ca_);
    std::fclose(f);
  }
  X509* server() const { return server_; }
  EVP_PKEY* serverKey() const { return serverKey_; }

 private:
  static void extend(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  static X509* make(const std::string& cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
                    const std::string& constraints, const std::string& names) {
    static int serial = 1;
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* subject = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : subject);
    X509* signer = issuer != nullptr ? issuer : cert;
    extend(cert, signer, NID_basic_constraints, constraints);
    if (!names.empty()) extend(cert, signer, NID_subject_alt_name, names);
    extend(cert, signer, NID_key_usage, issuer != nullptr ? "digitalSignature" : "keyCertSign,cRLSign");
    X509_sign(cert, issuerKey, EVP_sha256());
    return cert;
  }

  EVP_PKEY* caKey_ = nullptr;
  EVP_PKEY* serverKey_ = nullptr;
  X509* ca_ = nullptr;
  X509* server_ = nullptr;
};

struct SeenRequest {
  std::string method;
  std::string target;
  Headers headers;
  std::string body;
};

class HttpsServer {
 public:
  using Handler = std::function<HTTPResponse(const SeenRequest&)>;

  HttpsServer(const TestAuthority& authority, Handler handler) : handler_(std::move(handler)) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, authority.server());
    SSL_CTX_use_PrivateKey(ctx_, authority.serverKey());
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 16);
    acceptor_ = std::thread([this] {
      for (;;) {
        const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) return;
        std::lock_guard lock(mu_);
        connections_.emplace_back([this, peer] { serve(peer); });
      }
    });
  }
  ~HttpsServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    acceptor_.join();
    for (auto& t : connections_) t.join();
    SSL_CTX_free(ctx_);
  }

  int port() const { return port_; }
  // A connect-to rule that sends `host`:443 here.
  std::string route(const std::string& host) const { return host + ":443:127.0.0.1:" + std::to_string(port_); }
  std::vector<SeenRequest> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  void serve(int peer) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, peer);
    if (SSL_accept(ssl) == 1) {
      if (auto request = read(ssl)) {
        {
          std::lock_guard lock(mu_);
          seen_.push_back(*request);
        }
        write(ssl, handler_(*request));
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(peer);
  }

  static std::optional<SeenRequest> read(SSL* ssl) {
    std::string data;
    char buf[4096];
    std::size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      data.append(buf, static_cast<std::size_t>(n));
    }
    SeenRequest r;
    std::string head = data.substr(0, end);
    r.body = data.substr(end + 4);
    const auto firstEnd = head.find("\r\n");
    const std::string first = head.substr(0, firstEnd);
    r.method = first.substr(0, first.find(' '));
    r.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
    for (std::size_t at = firstEnd; at != std::string::npos && at < head.size();) {
      const auto next = head.find("\r\n", at + 2);
      const std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
      if (const auto colon = line.find(':'); colon != std::string::npos)
        r.headers.emplace_back(line.substr(0, colon), line.substr(line.find_first_not_of(' ', colon + 1)));
      at = next;
    }
    const std::size_t length = std::stoul(headerValue(r.headers, "Content-Length").value_or("0"));
    while (r.body.size() < length) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      r.body.append(buf, static_cast<std::size_t>(n));
    }
    return r;
  }

  // A response that names "Transfer-Encoding: chunked" goes in chunks with
  // no length ahead, so the client meets its size only as it reads.
  static void write(SSL* ssl, const HTTPResponse& response) {
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " Answer\r\n";
    for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
    if (headerValue(response.headers, "Transfer-Encoding") == "chunked") {
      out += "Connection: close\r\n\r\n";
      constexpr std::size_t kChunk = 64 * 1024;
      for (std::size_t at = 0; at < response.body.size(); at += kChunk) {
        const std::string_view piece = std::string_view(response.body).substr(at, kChunk);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out += size;
        out += piece;
        out += "\r\n";
      }
      out += "0\r\n\r\n";
    } else {
      out += "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n" + response.body;
    }
    SSL_write(ssl, out.data(), static_cast<int>(out.size()));
  }

  Handler handler_;
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> connections_;  // mu_
  std::vector<SeenRequest> seen_;         // mu_
};

}  // namespace norvo::cloud::testing
