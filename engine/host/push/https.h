// The keeper's HTTP client for push relays: one HTTP/1.1 exchange at a time
// over OpenSSL's TLS, or plain HTTP to a relay on this machine.
//
// The keeper is linked statically and copied to hosts we know nothing about,
// so it brings its own ways of finding what libcurl would take from the
// system:
//
//   names         numeric addresses and "localhost" at once, then /etc/hosts,
//                 then DNS queries to the servers of /etc/resolv.conf (the
//                 C library's resolver, which needs none of the host's shared
//                 libraries, unlike getaddrinfo's name-service modules)
//   root certs    the given file or folder; else SSL_CERT_FILE and
//                 SSL_CERT_DIR; else the bundles Linux distributions keep
//                 (`kRootBundles`, `kRootFolder`)
//
// TLS is 1.2 or later with the peer's certificate checked against the
// relay's name (or address) and the name sent as SNI; for a registration
// that pins the relay, the certificate must be the pinned one, or signed by
// the CA the registration carries (and name the relay), and the system's
// authorities are not asked. A redirect is an answer
// like any other: nothing is followed. One limit covers the whole exchange.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/host/push/push.h"

namespace norvo::push {

inline constexpr std::chrono::seconds kExchangeLimit{10};
inline constexpr std::size_t kBodyKept = 4096;      // bytes of an answer's body kept
inline constexpr std::size_t kHeadLimit = 16384;    // bytes of an answer's status line and headers
inline constexpr std::string_view kRootBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",  // Debian, Ubuntu, Arch, Alpine
    "/etc/pki/tls/certs/ca-bundle.crt",    // Fedora, RHEL and their kin
    "/etc/ssl/cert.pem",                   // Alpine, openSUSE, the BSDs
};
inline constexpr std::string_view kRootFolder = "/etc/ssl/certs";

struct HttpRequest {
  std::string method;  // "GET", "POST"
  std::string path;    // the request path on the relay, after its base path
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct HttpAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;                            // at most kBodyKept bytes

  // A header's value; empty when absent.
  std::string header(std::string_view name) const;
};

// Where root certificates are read from; either may be empty.
struct RootPlaces {
  std::string file;
  std::string folder;
  bool operator==(const RootPlaces&) const = default;
};

// `given` (a file or a folder) when not empty; else SSL_CERT_FILE and
// SSL_CERT_DIR when either is set; else the first of kRootBundles that
// exists, and kRootFolder when it exists.
RootPlaces rootPlaces(std::string_view given);

class HttpClient {
 public:
  // `roots`: a PEM file or a folder of hashed certificates; empty: rootPlaces'.
  // TLS is set up at the first exchange.
  explicit HttpClient(std::string roots = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One exchange with the relay, its certificate checked as `pin` says,
  // ended early when `ctx` is done and in any case after kExchangeLimit. No
  // answer (no connection, a certificate that does not check out, a
  // time-out, an answer that is not HTTP): an error.
  [[nodiscard]] base::Result<HttpAnswer> exchange(const RelayAddress& relay, const RelayPin& pin,
                                                  const HttpRequest& request, const base::Context& ctx);


  // Sets OpenSSL up without reading the host's openssl.cnf, which belongs to
  // another build of OpenSSL and may name modules this static one cannot
  // load; before any other OpenSSL call of the process, which would read it.
  static void initLibrary();

 private:
  struct Tls;
  [[nodiscard]] base::Result<Tls*> tls();
  [[nodiscard]] static base::Result<std::unique_ptr<Tls>> pinnedTls(const RelayPin& pin);

  const std::string roots_;
  std::mutex mu_;  // guards tls_
  std::unique_ptr<Tls> tls_;
};

}  // namespace norvo::push
