// One HTTP/1.1 exchange with a relay, over TLS or plain TCP, on a
// non-blocking socket that waits in poll() for at most what is left of the
// exchange's limit, woken early when the caller's context is done.
#include "engine/host/push/https.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "engine/host/names/name_lookup.h"
#include "engine/host/pushwire/crypto.h"
#include "engine/keeper/unique_fd.h"

namespace norvo::push {

using keeper::UniqueFd;
using SteadyClock = std::chrono::steady_clock;

std::string HttpAnswer::header(std::string_view name) const {
  // parseHead stores names in lower case, so the name asked for is lowered too. An absent header
  // and an empty one look the same to the caller.
  std::string key(name);
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = headers.find(key);
  return it == headers.end() ? std::string() : it->second;
}

namespace {

bool exists(const std::string& path, bool folder) {
  struct stat st{};
  // stat follows links, so a link to a bundle or folder counts as the thing it leads to.
  return ::stat(path.c_str(), &st) == 0 && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// OpenSSL's reasons for the last failure on this thread, emptied.
std::string sslReason() {
  std::string out;
  // ERR_get_error takes the oldest entry off the queue each time, so the reasons read in the order
  // they arose and none is left to be blamed on a later call.
  while (const unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out.empty() ? "unknown reason" : out;
}

// Waits for one socket within the exchange's time, or until the caller's
// context is done, which writes to an eventfd the wait also polls.
class Waiter {
 public:
  Waiter(const base::Context& ctx, SteadyClock::time_point deadline)
      : ctx_(ctx), deadline_(deadline), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // The callback holds the descriptor's number, not the Waiter, so it must be unsubscribed
    // before that number is closed and can be reused.
    sub_ = ctx.onDone([fd = wake_.get()] {
      const std::uint64_t one = 1;
      // The `!` uses the result, since a cast to void alone does not quiet GCC's unused-result
      // warning. A failed eventfd leaves -1, and then nothing is written.
      if (fd >= 0) (void)!::write(fd, &one, sizeof one);
    });
  }
  ~Waiter() { sub_.reset(); }  // before the eventfd closes

  base::Status wait(int fd, short events) {
    for (;;) {
      // Looked at on each turn, because a wake-up only ends the poll. The eventfd is never
      // drained, so it stays readable once the context is done.
      if (ctx_.done()) return base::fail("stopped");
      // Rounded up, so that 0.3 ms left is a wait of 1 ms and not an early time-out.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - SteadyClock::now());
      if (left.count() <= 0) return base::fail(limitText());
      pollfd p[2] = {{fd, events, 0}, {wake_.get(), POLLIN, 0}};
      // Without an eventfd only the socket is polled. The cap keeps the value within an int, and a
      // poll that ends with nothing ready just goes round again.
      const int n = ::poll(p, wake_ ? 2 : 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return base::failErrno("poll", errno);
      // Errors and hang-ups set revents as well. They count as ready here, and the caller's next
      // call on the socket finds out what happened.
      if (p[0].revents != 0) return {};
    }
  }

 private:
  static std::string limitText() { return "no answer within " + std::to_string(kExchangeLimit.count()) + " s"; }

  base::Context ctx_;
  SteadyClock::time_point deadline_;
  UniqueFd wake_;
  base::Context::Subscription sub_;
};

// Tries the addresses in order and returns the first that connects. All of them share the waiter's
// one deadline, and if none connects the last failure is reported.
base::Result<UniqueFd> connectTo(const std::vector<sockaddr_storage>& addresses, Waiter& waiter) {
  base::Error last("no address");
  for (const sockaddr_storage& a : addresses) {
    UniqueFd fd(::socket(a.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return base::failErrno("socket", errno);
    const socklen_t len = names::addressLength(a);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), len) == 0) return fd;
    if (errno != EINPROGRESS) {
      last = base::Error::fromErrno("connect", errno);
      continue;
    }
    // A failed wait ends the whole attempt rather than moving on, since a spent deadline or a
    // stopped context holds for the remaining addresses too.
    NORVO_TRY(waiter.wait(fd.get(), POLLOUT));
    // Being writable says only that the connect is over. SO_ERROR tells whether it worked, with 0
    // for success.
    int err = 0;
    socklen_t errLen = sizeof err;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &errLen);
    if (err == 0) return fd;
    last = base::Error::fromErrno("connect", err);
  }
  return base::fail(std::move(last));
}

struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

// The bytes of one connection, through TLS or not.
class Stream {
 public:
  Stream(UniqueFd fd, Waiter& waiter) : fd_(std::move(fd)), waiter_(waiter) {}

  base::Status startTls(SSL_CTX* ctx, const std::string& host) {
    // SSL_set_fd leaves the descriptor owned by fd_, so freeing the SSL object does not close it.
    ssl_.reset(SSL_new(ctx));
    if (!ssl_ || SSL_set_fd(ssl_.get(), fd_.get()) != 1) return base::fail("tls: " + sslReason());
    // The certificate must name the relay: its address when it is given as
    // one, else its name, which also goes out as SNI.
    std::string bare = host;
    // An IPv6 address loses its brackets: "[::1]" has 5 characters, and the 3 after the first are
    // "::1".
    if (bare.size() > 2 && bare.front() == '[') bare = bare.substr(1, bare.size() - 2);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_.get());
    // This succeeds only for a numeric address. For a name it fails and may queue an error, which
    // is cleared so that sslReason does not report it later.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, bare.c_str()) != 1) {
      ERR_clear_error();
      if (SSL_set1_host(ssl_.get(), bare.c_str()) != 1 || SSL_set_tlsext_host_name(ssl_.get(), bare.c_str()) != 1)
        return base::fail("tls: " + sslReason());
    }
    for (;;) {
      // On a non-blocking socket the handshake takes several calls. Each one carries on from where
      // the last stopped, after a wait in the direction OpenSSL asked for.
      const int rc = SSL_connect(ssl_.get());
      if (rc == 1) return {};
      const int why = SSL_get_error(ssl_.get(), rc);
      if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
        NORVO_TRY(waiter_.wait(fd_.get(), why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT));
        continue;
      }
      // Asked before the general reason, so that a refused certificate is reported as such.
      // verifyPinned's refusal arrives here too.
      const long verified = SSL_get_verify_result(ssl_.get());
      if (verified != X509_V_OK)
        return base::fail(std::string("tls: certificate: ") + X509_verify_cert_error_string(verified));
      return base::fail("tls: handshake: " + sslReason());
    }
  }

  base::Status writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
      NORVO_ASSIGN_OR_RETURN(const std::size_t n, writeSome(bytes));
      bytes.remove_prefix(n);
    }
    return {};
  }

  // 0 at the end of the stream.
  base::Result<std::size_t> readSome(char* buf, std::size_t size) {
    for (;;) {
      if (!ssl_) {
        const ssize_t n = ::read(fd_.get(), buf, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        // EAGAIN means that nothing has arrived yet, so it leads to a wait. Any other error ends
        // the read.
        if (errno != EAGAIN) return base::failErrno("read", errno);
        NORVO_TRY(waiter_.wait(fd_.get(), POLLIN));
        continue;
      }
      std::size_t n = 0;
      const int rc = SSL_read_ex(ssl_.get(), buf, size, &n);
      if (rc == 1) return n;
      const int why = SSL_get_error(ssl_.get(), rc);
      // The peer has closed its side. With the option set in newClientContext, a connection that
      // ends without a TLS goodbye is reported this way too.
      if (why == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
      NORVO_TRY(retryTls(why, "read"));
    }
  }

 private:
  base::Result<std::size_t> writeSome(std::string_view bytes) {
    for (;;) {
      if (!ssl_) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE
        // would by default end the whole process.
        const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return base::failErrno("write", errno);
        NORVO_TRY(waiter_.wait(fd_.get(), POLLOUT));
        continue;
      }
      std::size_t n = 0;
      // After a wait OpenSSL expects the same write again. The loop repeats it with the same
      // bytes, and writeAll moves on only once some were taken.
      const int rc = SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), &n);
      if (rc == 1) return n;
      NORVO_TRY(retryTls(SSL_get_error(ssl_.get(), rc), "write"));
    }
  }

  // Waits when TLS wants the socket, else the failure.
  base::Status retryTls(int why, const char* what) {
    // The direction comes from OpenSSL and not from the caller's operation: a TLS read may need to
    // send first, and a write may need to receive.
    if (why == SSL_ERROR_WANT_READ) return waiter_.wait(fd_.get(), POLLIN);
    if (why == SSL_ERROR_WANT_WRITE) return waiter_.wait(fd_.get(), POLLOUT);
    return base::fail(std::string("tls: ") + what + ": " + sslReason());
  }

  UniqueFd fd_;
  Waiter& waiter_;
  std::unique_ptr<SSL, SslFree> ssl_;
};

std::string lower(std::string s) {
  // Taken as unsigned char because tolower is undefined for negative values, which a plain char
  // above 127 can be.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The status line and headers of `head` (without the blank line).
base::Result<HttpAnswer> parseHead(std::string_view head) {
  HttpAnswer a;
  auto end = head.find("\r\n");
  const std::string_view line = head.substr(0, end);
  // In "HTTP/1.1 200 OK" the version fills positions 0 to 7, the space is at 8 and the status at 9
  // to 11, so 12 characters is the least that will do. The length is tested before those positions
  // are read.
  if (!line.starts_with("HTTP/1.") || line.size() < 12 || line[8] != ' ' ||
      !std::all_of(line.begin() + 9, line.begin() + 12, [](char c) { return c >= '0' && c <= '9'; }))
    return base::fail("not an HTTP answer");
  a.status = std::stoi(std::string(line.substr(9, 3)));
  // `end` is the line break before the next header. The caller cut off the blank line, so the last
  // header has no break after it and npos ends the loop.
  while (end != std::string_view::npos) {
    head.remove_prefix(end + 2);
    end = head.find("\r\n");
    const std::string_view h = head.substr(0, end);
    const auto colon = h.find(':');
    // A line without a colon is skipped, not an error. `end` has already moved on, so the loop
    // still advances.
    if (colon == std::string_view::npos) continue;
    // Splits at the first colon only, so a value may hold others. When a name comes twice, the
    // later value replaces the earlier.
    a.headers[lower(std::string(trim(h.substr(0, colon))))] = std::string(trim(h.substr(colon + 1)));
  }
  return a;
}

// How many bytes of the body to keep reading for.
std::size_t bodyWanted(const HttpAnswer& a) {
  // A chunked body would need decoding for nothing: no body is read.
  if (!a.header("transfer-encoding").empty()) return 0;
  const std::string length = a.header("content-length");
  // Without a length the body runs until the relay closes, which requestText asks for with
  // "Connection: close".
  if (length.empty()) return kBodyKept;
  // 18 digits always fit in 64 bits, so std::stoull below cannot overflow. Anything longer or not
  // purely digits means that no body is read.
  if (!std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; }) || length.size() > 18)
    return 0;
  // A length of 12 asks for 12 bytes, and one of 10000 for kBodyKept, which is 4096.
  return std::min<std::size_t>(std::stoull(length), kBodyKept);
}

base::Result<HttpAnswer> readAnswer(Stream& s) {
  std::string in;
  char buf[4096];
  std::size_t headEnd;
  // Everything received is searched again after each read, so a blank line split between two reads
  // is still found.
  while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
    // Tested before a read, so `in` can pass the limit by one buffer at most: 16384 + 4096 = 20480
    // bytes.
    if (in.size() > kHeadLimit) return base::fail("the answer's head is too long");
    NORVO_ASSIGN_OR_RETURN(const std::size_t n, s.readSome(buf, sizeof buf));
    if (n == 0) return base::fail("the connection closed without an answer");
    in.append(buf, n);
  }
  NORVO_ASSIGN_OR_RETURN(HttpAnswer a, parseHead(std::string_view(in).substr(0, headEnd)));
  // The read that completed the head may have brought some of the body along, and those bytes are
  // kept as its start.
  a.body = in.substr(headEnd + 4);
  const std::size_t wanted = bodyWanted(a);
  // What the relay says comes before its body: a body cut short leaves the answer whole.
  while (a.body.size() < wanted) {
    auto n = s.readSome(buf, sizeof buf);
    if (!n || *n == 0) break;
    a.body.append(buf, *n);
  }
  // Drops what came beyond the wanted length. The minimum keeps a short body from being padded
  // with zero bytes.
  a.body.resize(std::min(a.body.size(), wanted));
  return a;
}

std::string requestText(const RelayAddress& relay, const HttpRequest& r) {
  std::string out = r.method + " " + relay.path + r.path + " HTTP/1.1\r\nHost: " + relay.host;
  if (!relay.port.empty()) out += ":" + relay.port;
  out += "\r\n";
  for (const auto& [name, value] : r.headers) out += name + ": " + value + "\r\n";
  // A POST states its length even when it is 0, so the relay does not have to guess whether a body
  // follows.
  if (!r.body.empty() || r.method == "POST") out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  return out + r.body;
}

}  // namespace

RootPlaces rootPlaces(std::string_view given) {
  if (!given.empty()) {
    const std::string g(given);
    // Only an existing folder is taken as one. Any other path, even a missing one, is treated as a
    // file, and the trouble shows when tls() loads it.
    return exists(g, true) ? RootPlaces{"", g} : RootPlaces{g, ""};
  }
  RootPlaces fromEnv{env("SSL_CERT_FILE"), env("SSL_CERT_DIR")};
  // Setting either variable turns off the search below, and the one left unset stays empty instead
  // of being filled from the built-in places.
  if (!fromEnv.file.empty() || !fromEnv.folder.empty()) return fromEnv;
  RootPlaces found;
  for (std::string_view bundle : kRootBundles) {
    if (exists(std::string(bundle), false)) {
      found.file = bundle;
      break;
    }
  }
  // Looked for whether or not a bundle was found, so both places can be set together.
  if (exists(std::string(kRootFolder), true)) found.folder = kRootFolder;
  return found;
}

struct HttpClient::Tls {
  // SSL_CTX_free accepts null, so a Tls whose context could not be made is destroyed without
  // trouble.
  ~Tls() { SSL_CTX_free(ctx); }
  SSL_CTX* ctx = nullptr;
  std::string pinned;  // lowercase hex of the one certificate's SHA-256, for a pinned relay
};

namespace {

SSL_CTX* newClientContext() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // An OpenSSL client goes on after a failed certificate check unless this is set.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Relays may close without a TLS goodbye once their answer is out.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  return ctx;
}

// In place of the chain check for a pinned relay: the certificate itself must
// be the pinned one. Its name and issuer add nothing, as with an SSH host key.
int verifyPinned(X509_STORE_CTX* x, void* arg) {
  const auto* pinned = static_cast<const std::string*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(x);
  unsigned char* der = nullptr;
  // Starting from a null pointer makes i2d_X509 allocate the buffer, which is why it is freed
  // below. A missing certificate or a failed encoding leaves `presented` empty.
  const int size = leaf != nullptr ? i2d_X509(leaf, &der) : -1;
  std::string presented;
  if (size > 0) {
    presented = pushwire::crypto::hex(
        pushwire::crypto::sha256(std::string_view(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size))));
    OPENSSL_free(der);
  }
  // The test for empty keeps a certificate that could not be hashed from matching an empty pin.
  if (!presented.empty() && presented == *pinned) return 1;
  // Recorded so that startTls can give the certificate as the cause.
  X509_STORE_CTX_set_error(x, X509_V_ERR_CERT_REJECTED);
  return 0;
}

}  // namespace

base::Result<std::unique_ptr<HttpClient::Tls>> HttpClient::pinnedTls(const RelayPin& pin) {
  OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  auto t = std::make_unique<Tls>();
  t->ctx = newClientContext();
  if (t->ctx == nullptr) return base::fail("tls: " + sslReason());
  // A fingerprint takes precedence: when the pin carries a CA as well, the CA is not read.
  if (!pin.fingerprint.empty()) {
    // Brings the fingerprint to the form verifyPinned compares: "AB:CD" becomes "abcd".
    for (char c : pin.fingerprint)
      if (c != ':') t->pinned += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The context keeps a pointer to `pinned`. Returning the unique_ptr does not move the Tls
    // itself, so the pointer holds as long as the Tls lives.
    SSL_CTX_set_cert_verify_callback(t->ctx, verifyPinned, &t->pinned);
    return t;
  }
  // Only the CA the user gave vouches for the relay, not the system's.
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pin.caPem.data(), static_cast<int>(pin.caPem.size())),
                                               BIO_free);
  // The store belongs to the context and must not be freed here.
  X509_STORE* store = SSL_CTX_get_cert_store(t->ctx);
  int added = 0;
  while (X509* cert = in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr) {
    // The store takes its own reference to a certificate it adds, so this one is released either
    // way.
    added += X509_STORE_add_cert(store, cert) == 1;
    X509_free(cert);
  }
  // Reading past the last certificate is what ends the loop, and it leaves an error queued even
  // when all went well.
  ERR_clear_error();
  if (added == 0) return base::fail("tls: the relay's CA holds no certificate");
  return t;
}

HttpClient::HttpClient(std::string roots) : roots_(std::move(roots)) {}

void HttpClient::initLibrary() { OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr); }

HttpClient::~HttpClient() = default;

base::Result<HttpClient::Tls*> HttpClient::tls() {
  // Held while the roots load, so that exchanges starting together build one context and the later
  // ones wait for it.
  std::lock_guard lock(mu_);
  // Once set, tls_ is not replaced, so the pointer handed out stays good after the lock is
  // released, for as long as the client lives.
  if (tls_) return tls_.get();
  OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  auto t = std::make_unique<Tls>();
  t->ctx = newClientContext();
  if (t->ctx == nullptr) return base::fail("tls: " + sslReason());
  const RootPlaces roots = rootPlaces(roots_);
  bool loaded = false;
  // File and folder are loaded by separate calls, so one that fails does not spoil the other.
  // Either is enough.
  if (!roots.file.empty()) loaded |= SSL_CTX_load_verify_locations(t->ctx, roots.file.c_str(), nullptr) == 1;
  if (!roots.folder.empty()) loaded |= SSL_CTX_load_verify_locations(t->ctx, nullptr, roots.folder.c_str()) == 1;
  ERR_clear_error();
  // Nothing is cached on failure: certificates installed later are found by the next try.
  if (!loaded) return base::fail("tls: no root certificates found");
  tls_ = std::move(t);
  return tls_.get();
}

base::Result<HttpAnswer> HttpClient::exchange(const RelayAddress& relay, const RelayPin& pin,
                                              const HttpRequest& request, const base::Context& ctx) {
  auto deadline = SteadyClock::now() + kExchangeLimit;
  // The earlier limit wins: a context with 3 s left gives 3 s, and one with 60 s still gives
  // kExchangeLimit.
  if (auto d = ctx.deadline()) deadline = std::min(deadline, *d);
  Waiter waiter(ctx, deadline);
  const bool secure = relay.scheme == "https";
  SSL_CTX* sslCtx = nullptr;
  // A pinned relay's context is made for the exchange: posts are few.
  std::unique_ptr<Tls> own;
  if (secure && (!pin.fingerprint.empty() || !pin.caPem.empty())) {
    NORVO_ASSIGN_OR_RETURN(own, pinnedTls(pin));
    sslCtx = own->ctx;
  } else if (secure) {
    NORVO_ASSIGN_OR_RETURN(Tls * t, tls());
    sslCtx = t->ctx;
  }
  const std::uint16_t port =
      relay.port.empty() ? (secure ? 443 : 80) : static_cast<std::uint16_t>(std::stoi(relay.port));
  NORVO_ASSIGN_OR_RETURN(auto addresses, names::lookUp(relay.host, port));
  NORVO_ASSIGN_OR_RETURN(UniqueFd fd, connectTo(addresses, waiter));
  // Declared after `waiter` and `own`, and so destroyed before them. It refers to the waiter
  // throughout, and its handshake may use own's pinned hash.
  Stream stream(std::move(fd), waiter);
  if (secure) NORVO_TRY(stream.startTls(sslCtx, relay.host));
  NORVO_TRY(stream.writeAll(requestText(relay, request)));
  return readAnswer(stream);
}

}  // namespace norvo::push
