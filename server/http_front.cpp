#include "server/http_front.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>
#include <httplib.h>

#include "base/heap_trim.h"
#include "base/log.h"
#include "base/thread.h"

namespace norvo::server {

namespace front_impl {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kLog = "http";
// After this many requests a connection is closed, so that no client keeps
// one for ever.
constexpr unsigned kRequestsPerConnection = 1000;
// How long a refused connection's unread body is read and dropped, so that
// the client reads the answer before the connection closes.
constexpr std::chrono::seconds kLingerTime{2};
// An answer the worker writes is handed to the gate up to this size; past
// it the worker writes the rest itself.
constexpr std::size_t kAnswerInHand = 4 << 20;
// A request at least this large hands the heap back once it is answered.
constexpr std::size_t kLargeRequest = 1 << 20;
constexpr std::size_t kMaxHeaderLines = 100;
// Descriptors kept for the database, logs and assets when the connection cap
// comes from the descriptor limit.
constexpr std::size_t kSpareDescriptors = 64;

// process_request is protected: this reaches it for the front, which takes
// the place of the library's own connection loop.
struct RequestRunner : httplib::Server {
  static bool serve(httplib::Server& server, httplib::Stream& stream, bool close, bool& closed) {
    return (server.*(&RequestRunner::process_request))(stream, close, closed, nullptr);
  }
  // The library takes a server without its own listening socket for one
  // that is shutting down, and stops writing answers from providers.
  static void listening(httplib::Server& server, int fd) { (server.*(&RequestRunner::svr_sock_)) = fd; }
};

// ---- the head ----------------------------------------------------------------

bool isTokenChar(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isFieldChar(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether a comma-separated list holds `token`, case aside.
bool listHolds(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    if (lower(trimSpace(list.substr(0, comma))) == token) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

struct ParsedHead {
  enum class Kind { incomplete, done, refused } kind = Kind::incomplete;
  int status = 0;
  std::string why;
  RequestHead head;
  std::size_t bytes = 0;  // the head's, its empty line included
  bool close = false;
  bool expectContinue = false;
  std::size_t expectBegin = 0, expectEnd = 0;  // the Expect line, when there is one
};

ParsedHead refuse(int status, std::string why) {
  ParsedHead p;
  p.kind = ParsedHead::Kind::refused;
  p.status = status;
  p.why = std::move(why);
  return p;
}

// Frames a request's head as RFC 9112 asks, refusing whatever a reader could
// frame in more than one way.
ParsedHead parseHead(std::string_view in, std::size_t maxHead) {
  const auto end = in.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    if (in.size() >= maxHead) return refuse(431, "the request's head is larger than the service takes");
    return {};
  }
  if (end + 4 > maxHead) return refuse(431, "the request's head is larger than the service takes");
  ParsedHead p;
  p.bytes = end + 4;
  const std::string_view head = in.substr(0, end + 2);
  std::size_t at = 0;
  int hosts = 0;
  bool haveLength = false, coded = false, chunkedLast = false;
  std::string version;
  for (std::size_t line = 0; at < head.size(); ++line) {
    const auto eol = head.find("\r\n", at);
    const std::string_view text = head.substr(at, eol - at);
    const std::size_t begin = at;
    at = eol + 2;
    if (text.find_first_of("\r\n") != std::string_view::npos) return refuse(400, "a line of the request ends without CR LF");
    if (line == 0) {
      const auto sp1 = text.find(' ');
      const auto sp2 = sp1 == std::string_view::npos ? sp1 : text.find(' ', sp1 + 1);
      if (sp2 == std::string_view::npos || text.find(' ', sp2 + 1) != std::string_view::npos) {
        return refuse(400, "the request line is malformed");
      }
      const std::string_view method = text.substr(0, sp1), target = text.substr(sp1 + 1, sp2 - sp1 - 1);
      version = std::string(text.substr(sp2 + 1));
      if (method.empty() || !std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; }) ||
          target.empty() || !std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c < 0x7f; })) {
        return refuse(400, "the request line is malformed");
      }
      if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        return version.starts_with("HTTP/") ? refuse(505, "the service speaks HTTP/1.1")
                                             : refuse(400, "the request line is malformed");
      }
      p.head.method = std::string(method);
      p.head.path = std::string(target.substr(0, target.find('?')));
      p.close = version == "HTTP/1.0";
      continue;
    }
    if (line > kMaxHeaderLines) return refuse(431, "the request has more header lines than the service takes");
    if (text.front() == ' ' || text.front() == '\t') return refuse(400, "a header line of the request is folded");
    const auto colon = text.find(':');
    if (colon == 0 || colon == std::string_view::npos ||
        !std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon),
                     [](char c) { return isTokenChar(static_cast<unsigned char>(c)); })) {
      return refuse(400, "a header line of the request is malformed");
    }
    const std::string_view value = trimSpace(text.substr(colon + 1));
    if (!std::all_of(value.begin(), value.end(), [](char c) { return isFieldChar(static_cast<unsigned char>(c)); })) {
      return refuse(400, "a header of the request holds a control character");
    }
    const std::string name = lower(text.substr(0, colon));
    if (name == "content-length") {
      if (haveLength) return refuse(400, "the request gives its length twice");
      haveLength = true;
      if (value.empty() || value.size() > 15 ||
          !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return refuse(400, "the request's length is malformed");
      }
      p.head.contentLength = std::stoull(std::string(value));
    } else if (name == "transfer-encoding") {
      coded = true;
      const auto comma = value.rfind(',');
      chunkedLast = lower(trimSpace(comma == std::string_view::npos ? value : value.substr(comma + 1))) == "chunked";
    } else if (name == "host") {
      ++hosts;
    } else if (name == "connection") {
      if (listHolds(value, "close")) p.close = true;
      if (version == "HTTP/1.0" && listHolds(value, "keep-alive")) p.close = false;
    } else if (name == "expect") {
      if (lower(value) != "100-continue") return refuse(417, "the service meets no expectation but 100-continue");
      p.expectContinue = true;
      p.expectBegin = begin;
      p.expectEnd = at;
    } else if (name == "content-encoding") {
      if (lower(value) != "identity") return refuse(415, "the service takes bodies only as they are, not coded");
    } else if (name == "authorization" && p.head.authorization.empty()) {
      p.head.authorization = std::string(value);
    }
  }
  if (hosts > 1 || (hosts == 0 && version == "HTTP/1.1")) return refuse(400, "the request names its host not once");
  if (coded) {
    if (haveLength || version == "HTTP/1.0") return refuse(400, "the request's length and coding disagree");
    return chunkedLast ? refuse(411, "the service takes bodies with a length only")
                       : refuse(400, "the request's body has no length");
  }
  static constexpr std::string_view kMethods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"};
  if (std::find(std::begin(kMethods), std::end(kMethods), p.head.method) == std::end(kMethods)) {
    return refuse(501, "the service does not take this method");
  }
  // The library reads no body of these: one would be read as a request.
  if (p.head.contentLength > 0 && (p.head.method == "GET" || p.head.method == "HEAD" || p.head.method == "OPTIONS")) {
    return refuse(400, "this request takes no body");
  }
  p.kind = ParsedHead::Kind::done;
  return p;
}

std::string_view reasonOf(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 417: return "Expectation Failed";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
  }
}

std::string answerBytes(const FrontAnswer& a, bool close) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n", a.status,
                                reasonOf(a.status), a.body.size());
  for (const auto& [name, value] : a.headers) out += fmt::format("{}: {}\r\n", name, value);
  out += close ? "Connection: close\r\n\r\n" : "\r\n";
  out += a.body;
  return out;
}

// What a connection's address counts against: the IPv4 address, or an IPv6
// one's /64, which one holder usually has whole.
std::string addressKey(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    port = ntohs(a.sin_port);
    ip = text;
    return ip;
  }
  const auto& a6 = reinterpret_cast<const sockaddr_in6&>(addr);
  port = ntohs(a6.sin6_port);
  if (IN6_IS_ADDR_V4MAPPED(&a6.sin6_addr)) {
    ::inet_ntop(AF_INET, &a6.sin6_addr.s6_addr[12], text, sizeof text);
    ip = text;
    return ip;
  }
  ::inet_ntop(AF_INET6, &a6.sin6_addr, text, sizeof text);
  ip = text;
  in6_addr prefix = a6.sin6_addr;
  std::memset(&prefix.s6_addr[8], 0, 8);
  ::inet_ntop(AF_INET6, &prefix, text, sizeof text);
  return std::string(text) + "/64";
}

std::pair<std::string, int> localOf(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  std::string ip;
  int port = -1;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) addressKey(addr, ip, port);
  return {ip, port};
}

// ---- connections ---------------------------------------------------------------

enum class Phase { handshake, head, body, idle, flushing, lingering };
// What follows once the answer is written out.
enum class After { idle, close, linger };

struct Gate;

struct Conn {
  ~Conn() {
    if (ssl) SSL_free(ssl);
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  SSL* ssl = nullptr;
  Gate* home = nullptr;  // the gate that holds it between requests
  std::string key;
  std::string peerIP, localIP;
  int peerPort = -1, localPort = -1;

  Phase phase = Phase::handshake;
  Clock::time_point deadline;
  Clock::time_point idleSince;
  std::uint32_t watching = 0;  // the epoll events asked for

  std::string in;         // bytes read and not yet taken
  std::size_t taken = 0;  // of `in`, by the running request
  std::uint64_t read = 0; // bytes the running request read, from `in` or the socket
  std::string out;        // bytes to write
  std::size_t sent = 0;
  After after = After::idle;

  // The running request.
  ParsedHead parsed;
  WorkerPool pool = WorkerPool::quick;
  bool closeAsked = false;  // by the answer
  bool failed = false;      // the socket or TLS failed
  bool ended = false;       // the client sends no more
  unsigned requests = 0;

  bool bodyUnread() const { return read < parsed.bytes + parsed.head.contentLength; }
};

thread_local Conn* running = nullptr;

// Waits for the socket (or the front's stop) for at most `limit`.
bool waitFor(int fd, short events, int stopFd, std::chrono::milliseconds limit) {
  pollfd p[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(p, 2, static_cast<int>(limit.count()));
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && (p[0].revents & (events | POLLHUP | POLLERR)) != 0 && p[1].revents == 0;
  }
}

// A connection as the library's request reader and answer writer see it,
// on a worker: reads come from what the gate read first, then from the
// socket; answers gather for the gate to write out.
class ConnStream final : public httplib::Stream {
 public:
  ConnStream(Conn& c, int stopFd, std::chrono::milliseconds io) : c_(c), stopFd_(stopFd), io_(io) {}

  bool is_readable() const override {
    return c_.taken < c_.in.size() || SSL_pending(c_.ssl) > 0 || waitFor(c_.fd, POLLIN, stopFd_, io_);
  }
  bool is_writable() const override { return !c_.failed; }

  ssize_t read(char* ptr, std::size_t size) override {
    if (c_.taken < c_.in.size()) {
      const std::size_t n = std::min(size, c_.in.size() - c_.taken);
      std::memcpy(ptr, c_.in.data() + c_.taken, n);
      c_.taken += n;
      c_.read += n;
      return static_cast<ssize_t>(n);
    }
    for (;;) {
      ERR_clear_error();
      const int n = SSL_read(c_.ssl, ptr, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
      if (n > 0) {
        c_.read += static_cast<std::uint64_t>(n);
        return n;
      }
      if (!wait(SSL_get_error(c_.ssl, n))) return -1;
    }
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    if (c_.failed) return -1;
    c_.out.append(ptr, size);
    if (c_.out.size() - c_.sent >= kAnswerInHand && !flush()) return -1;
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.peerIP;
    port = c_.peerPort;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.localIP;
    port = c_.localPort;
  }
  socket_t socket() const override { return c_.fd; }

 private:
  // Writes what is gathered, waiting on the client as long as it moves.
  bool flush() {
    while (c_.sent < c_.out.size()) {
      ERR_clear_error();
      const int n = SSL_write(c_.ssl, c_.out.data() + c_.sent,
                              static_cast<int>(std::min<std::size_t>(c_.out.size() - c_.sent, 1 << 20)));
      if (n > 0) {
        c_.sent += static_cast<std::size_t>(n);
        continue;
      }
      if (!wait(SSL_get_error(c_.ssl, n))) return false;
    }
    c_.out.clear();
    c_.sent = 0;
    return true;
  }

  bool wait(int sslError) {
    bool ok = false;
    if (sslError == SSL_ERROR_WANT_READ) ok = waitFor(c_.fd, POLLIN, stopFd_, io_);
    if (sslError == SSL_ERROR_WANT_WRITE) ok = waitFor(c_.fd, POLLOUT, stopFd_, io_);
    if (!ok) c_.failed = true;
    return ok;
  }

  Conn& c_;
  int stopFd_;
  std::chrono::milliseconds io_;
};

// Threads that take connections with a request in hand, started as they are
// needed up to `max`.
class Pool {
 public:
  using Work = std::function<void(std::unique_ptr<Conn>)>;
  Pool(const char* name, std::size_t max, Work work) : name_(name), max_(std::max<std::size_t>(1, max)), work_(std::move(work)) {}
  ~Pool() { stop(); }

  // Whether every thread would be taken with this one more.
  bool full() {
    std::lock_guard lock(mu_);
    return queue_.size() + busy_ >= max_;
  }

  // False when no thread could take it.
  bool push(std::unique_ptr<Conn>& c) {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    // Idle threads that have yet to take what is queued are spoken for: a
    // thread that starts slowly must not leave this request behind a poll
    // that holds its worker for half a minute.
    if (idle_ <= queue_.size() && threads_.size() < max_) {
      auto made = base::Thread::start([this] { loop(); });
      if (made) {
        threads_.push_back(std::move(*made));
        ++idle_;
      } else if (threads_.empty()) {
        base::log(base::LogLevel::Error, kLog, made.error().text());
        return false;
      }
    }
    queue_.push_back(std::move(c));
    wake_.notify_one();
    return true;
  }

  void stop() {
    std::vector<base::Thread> threads;
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      threads.swap(threads_);
    }
    wake_.notify_all();
    for (auto& t : threads) t.join();
  }

 private:
  void loop() {
    base::nameThisThread(name_);
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::unique_ptr<Conn> c = std::move(queue_.front());
      queue_.pop_front();
      --idle_;
      ++busy_;
      lock.unlock();
      work_(std::move(c));
      lock.lock();
      --busy_;
      ++idle_;
    }
  }

  const char* name_;
  const std::size_t max_;
  Work work_;
  std::mutex mu_;  // guards everything below
  std::condition_variable wake_;
  std::deque<std::unique_ptr<Conn>> queue_;
  std::vector<base::Thread> threads_;
  std::size_t idle_ = 0, busy_ = 0;
  bool stopping_ = false;
};

struct Front;

// One of the threads that hold connections. Its connections are its own:
// `mu` guards them and everything else here but `epollFd`, and is held by
// its thread while it handles what epoll reported, and by a worker that
// hands a connection back, or a gate that makes room, for as long as it
// touches them.
struct Gate {
  explicit Gate(Front& f) : front(f), epollFd(::epoll_create1(EPOLL_CLOEXEC)) {}
  ~Gate() {
    held.clear();
    if (epollFd >= 0) ::close(epollFd);
  }

  void loop();
  void step(Conn& c, std::uint32_t events);
  void handshake(Conn& c);
  void readSome(Conn& c);
  void consider(Conn& c);
  void flushSome(Conn& c);
  void linger(Conn& c);
  void dispatch(Conn& c);
  void answer(Conn& c, int status, const std::string& message, After after);
  void answer(Conn& c, const FrontAnswer& a, After after);
  void afterAnswer(Conn& c);
  void sweep(Clock::time_point now);
  void drop(Conn& c);
  void watch(Conn& c, std::uint32_t events);
  // The gate's oldest idle keep-alive connection (of `key`, when given).
  Conn* oldestIdle(const std::string* key);
  void listen(bool on);

  Front& front;
  const int epollFd;
  std::mutex mu;
  std::unordered_map<int, std::unique_ptr<Conn>> held;
  Clock::time_point acceptPausedUntil;  // the gate's thread's alone
  bool listening = false;               // likewise
};

// What the gates share: the listening socket, the counts of open connections
// that the caps hold, and the workers.
struct Front {
  Front(httplib::Server& r, SSL_CTX* t, FrontLimits l, std::vector<RouteRule> rs, FrontHooks h)
      : routes(r),
        tls(t),
        limits(l),
        rules(std::move(rs)),
        hooks(std::move(h)),
        stopFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
        quick("http-quick", l.quickWorkers, [this](std::unique_ptr<Conn> c) { serve(std::move(c)); }),
        stream("http-stream", l.streamWorkers, [this](std::unique_ptr<Conn> c) { serve(std::move(c)); }),
        wait("http-wait", l.waitWorkers, [this](std::unique_ptr<Conn> c) { serve(std::move(c)); }) {
    if (tls) SSL_CTX_up_ref(tls);
  }
  ~Front() {
    stopWorkers();
    gates.clear();
    for (int fd : {listenFd, stopFd}) {
      if (fd >= 0) ::close(fd);
    }
    if (tls) SSL_CTX_free(tls);
  }

  void stopWorkers() {
    quick.stop();
    stream.stop();
    wait.stop();
  }

  // ---- a gate's thread, outside its lock -------------------------------------

  void accept(Gate& gate);
  // Counts a new connection of `key` against the caps, making room when an
  // idle one can give it; false when none can.
  bool reserve(const std::string& key);
  // Closes the oldest idle keep-alive connection of any gate (of `key`,
  // when given); takes each gate's lock in turn, never two at once.
  bool evictIdle(const std::string* key);

  // ---- any thread --------------------------------------------------------------

  void release(const std::string& key);
  const RouteRule& ruleFor(const std::string& path) const;

  // ---- a worker's ---------------------------------------------------------------

  void serve(std::unique_ptr<Conn> c);
  void giveBack(std::unique_ptr<Conn> c);

  httplib::Server& routes;
  SSL_CTX* tls;
  FrontLimits limits;
  std::vector<RouteRule> rules;
  FrontHooks hooks;
  RouteRule fallback{"/", 4 << 10, WorkerPool::quick};
  std::size_t maxConnections = 0;

  int listenFd = -1;
  const int stopFd;  // readable once stopping, and never read
  std::atomic<bool> stopping{false};

  std::mutex countsMu;  // guards the counts; taken after a gate's lock, never before
  std::map<std::string, std::size_t> perAddress;  // open (held or at a worker)
  std::size_t open = 0;

  // Made by run(), before any worker starts, and kept until the workers end.
  std::vector<std::unique_ptr<Gate>> gates;
  Pool quick, stream, wait;
};

// ---- the gates -------------------------------------------------------------------

void Gate::listen(bool on) {
  if (on == listening) return;
  if (on) {
    // Each new connection wakes one gate, not all of them.
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLEXCLUSIVE;
    ev.data.fd = front.listenFd;
    ::epoll_ctl(epollFd, EPOLL_CTL_ADD, front.listenFd, &ev);
  } else {
    ::epoll_ctl(epollFd, EPOLL_CTL_DEL, front.listenFd, nullptr);
  }
  listening = on;
}

void Gate::loop() {
  epoll_event events[128];
  auto nextSweep = Clock::now();
  listen(true);
  while (!front.stopping) {
    const int n = ::epoll_wait(epollFd, events, 128, 100);
    bool incoming = false;
    const auto now = Clock::now();
    {
      std::lock_guard lock(mu);
      for (int k = 0; k < n; ++k) {
        const int fd = events[k].data.fd;
        if (fd == front.listenFd) {
          incoming = true;
        } else if (auto it = held.find(fd); it != held.end()) {
          step(*it->second, events[k].events);
        }
      }
      if (now >= nextSweep) {
        sweep(now);
        nextSweep = now + std::chrono::milliseconds(100);
      }
    }
    // Making room may take another gate's lock, so this holds none.
    if (incoming) front.accept(*this);
    // Out of descriptors, accepting waits a moment rather than spinning.
    listen(Clock::now() >= acceptPausedUntil);
  }
}

void Front::accept(Gate& gate) {
  // A few at a time, so that a burst of new connections is shared among
  // the gates that are awake.
  for (int k = 0; k < 8; ++k) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        gate.acceptPausedUntil = Clock::now() + std::chrono::milliseconds(100);
      }
      return;
    }
    auto c = std::make_unique<Conn>();
    c->fd = fd;
    c->key = addressKey(addr, c->peerIP, c->peerPort);
    // Past a cap, an idle keep-alive connection makes room, or the new one
    // is closed before anything is spent on it.
    if (!reserve(c->key)) continue;
    std::tie(c->localIP, c->localPort) = localOf(fd);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    c->ssl = SSL_new(tls);
    if (!c->ssl) {
      release(c->key);
      continue;
    }
    SSL_set_fd(c->ssl, fd);
    SSL_set_accept_state(c->ssl);
    SSL_set_mode(c->ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
    c->home = &gate;
    c->phase = Phase::handshake;
    c->deadline = Clock::now() + limits.headTime;
    std::lock_guard lock(gate.mu);
    Conn& ref = *c;
    gate.held.emplace(fd, std::move(c));
    gate.watch(ref, EPOLLIN);
  }
}

bool Front::reserve(const std::string& key) {
  for (bool madeRoom = false;; madeRoom = true) {
    bool addressFull = false;
    {
      std::lock_guard lock(countsMu);
      auto it = perAddress.try_emplace(key, 0).first;
      addressFull = it->second >= limits.perAddress;
      if (!addressFull && open < maxConnections) {
        ++it->second;
        ++open;
        return true;
      }
      if (it->second == 0) perAddress.erase(it);
    }
    // One of its own address makes room under both caps.
    if (madeRoom || !evictIdle(addressFull ? &key : nullptr)) return false;
  }
}

void Front::release(const std::string& key) {
  std::lock_guard lock(countsMu);
  if (auto it = perAddress.find(key); it != perAddress.end() && --it->second == 0) perAddress.erase(it);
  --open;
}

Conn* Gate::oldestIdle(const std::string* key) {
  Conn* oldest = nullptr;
  for (auto& [fd, c] : held) {
    if (c->phase != Phase::idle || !c->in.empty() || (key && c->key != *key)) continue;
    if (!oldest || c->idleSince < oldest->idleSince) oldest = c.get();
  }
  return oldest;
}

bool Front::evictIdle(const std::string* key) {
  Gate* where = nullptr;
  Clock::time_point since;
  for (auto& g : gates) {
    std::lock_guard lock(g->mu);
    if (Conn* c = g->oldestIdle(key); c && (!where || c->idleSince < since)) {
      where = g.get();
      since = c->idleSince;
    }
  }
  if (!where) return false;
  // Still there, unless a request came on it meanwhile.
  std::lock_guard lock(where->mu);
  Conn* c = where->oldestIdle(key);
  if (!c) return false;
  where->drop(*c);
  return true;
}

void Gate::watch(Conn& c, std::uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = c.fd;
  if (c.watching == 0 && events != 0) {
    ::epoll_ctl(epollFd, EPOLL_CTL_ADD, c.fd, &ev);
  } else if (events == 0) {
    if (c.watching != 0) ::epoll_ctl(epollFd, EPOLL_CTL_DEL, c.fd, nullptr);
  } else if (events != c.watching) {
    ::epoll_ctl(epollFd, EPOLL_CTL_MOD, c.fd, &ev);
  }
  c.watching = events;
}

void Gate::step(Conn& c, std::uint32_t) {
  if (!c.out.empty() && c.phase != Phase::flushing) {
    // A word sent ahead of the answer (100 Continue) that did not fit at once.
    const int fd = c.fd;
    flushSome(c);
    if (auto it = held.find(fd); it == held.end() || it->second.get() != &c || !c.out.empty()) return;
  }
  switch (c.phase) {
    case Phase::handshake: return handshake(c);
    case Phase::head:
    case Phase::body:
    case Phase::idle: return readSome(c);
    case Phase::flushing: return flushSome(c);
    case Phase::lingering: return linger(c);
  }
}

void Gate::handshake(Conn& c) {
  ERR_clear_error();
  const int r = SSL_accept(c.ssl);
  if (r == 1) {
    c.phase = Phase::head;
    return readSome(c);
  }
  switch (SSL_get_error(c.ssl, r)) {
    case SSL_ERROR_WANT_READ: return watch(c, EPOLLIN);
    case SSL_ERROR_WANT_WRITE: return watch(c, EPOLLOUT);
    default: return drop(c);
  }
}

void Gate::readSome(Conn& c) {
  // What the gate reads ahead: a head and a body in hand, no more.
  const std::size_t cap = front.limits.maxHeadBytes + front.limits.bodyInHand;
  char buf[16 << 10];
  while (c.in.size() < cap) {
    ERR_clear_error();
    const int n = SSL_read(c.ssl, buf, static_cast<int>(std::min(sizeof buf, cap - c.in.size())));
    if (n > 0) {
      if (c.phase == Phase::idle) {
        c.phase = Phase::head;
        c.deadline = Clock::now() + front.limits.headTime;
      }
      c.in.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    const int err = SSL_get_error(c.ssl, n);
    if (err == SSL_ERROR_WANT_READ) break;
    if (err == SSL_ERROR_WANT_WRITE) {
      watch(c, EPOLLOUT);
      return;
    }
    // Closed or failed: a request already in hand is still answered.
    c.ended = true;
    break;
  }
  const int fd = c.fd;
  consider(c);
  // A refusal answered at once may have dropped it, and a worker may own it
  // now: either way `c` is not this gate's to look at any more.
  if (auto it = held.find(fd); it == held.end() || it->second.get() != &c) return;
  if (c.ended) {
    if (c.phase != Phase::flushing && c.phase != Phase::lingering) drop(c);
    return;
  }
  // Unless it is being answered, it waits for more.
  if (c.phase == Phase::head || c.phase == Phase::body || c.phase == Phase::idle) {
    watch(c, c.out.empty() ? EPOLLIN : EPOLLIN | EPOLLOUT);
  }
}

const RouteRule& Front::ruleFor(const std::string& path) const {
  const RouteRule* best = &fallback;
  for (const RouteRule& r : rules) {
    if (path.starts_with(r.prefix) && r.prefix.size() > best->prefix.size()) best = &r;
  }
  return *best;
}

// What the bytes in hand ask for: more, a refusal, or a worker.
void Gate::consider(Conn& c) {
  const FrontLimits& limits = front.limits;
  if (c.phase == Phase::idle && !c.in.empty()) {
    c.phase = Phase::head;
    c.deadline = Clock::now() + limits.headTime;
  }
  if (c.phase == Phase::head) {
    ParsedHead p = parseHead(c.in, limits.maxHeadBytes);
    if (p.kind == ParsedHead::Kind::incomplete) return;
    if (p.kind == ParsedHead::Kind::refused) return answer(c, p.status, p.why, After::linger);
    c.parsed = std::move(p);
    const RouteRule& rule = front.ruleFor(c.parsed.head.path);
    const std::uint64_t length = c.parsed.head.contentLength;
    if (length > rule.maxBody) {
      return answer(c, 413, fmt::format("the request is larger than the service takes: at most {} bytes", rule.maxBody),
                    After::linger);
    }
    c.pool = rule.pool;
    if (length > limits.bodyInHand) {
      // Admitted (or not) on the worker: the gate waits on no one but clients.
      if (c.pool == WorkerPool::quick) c.pool = WorkerPool::stream;
      return dispatch(c);
    }
    if (c.parsed.expectContinue) {
      // The body is awaited here, so the client hears to send it from here,
      // and the library, seeing no Expect, sends no second word.
      c.in.erase(c.parsed.expectBegin, c.parsed.expectEnd - c.parsed.expectBegin);
      c.parsed.bytes -= c.parsed.expectEnd - c.parsed.expectBegin;
      c.parsed.expectContinue = false;
      if (length > 0) {
        const int fd = c.fd;
        c.out += "HTTP/1.1 100 Continue\r\n\r\n";
        flushSome(c);
        if (auto it = held.find(fd); it == held.end() || it->second.get() != &c) return;
      }
    }
    c.phase = Phase::body;
  }
  if (c.phase == Phase::body && c.in.size() >= c.parsed.bytes + c.parsed.head.contentLength) dispatch(c);
}

void Gate::dispatch(Conn& c) {
  const FrontHooks& hooks = front.hooks;
  if (c.pool == WorkerPool::wait && front.wait.full()) {
    FrontAnswer busy = hooks.refusal ? hooks.refusal(c.parsed.head.path, 503, "the service is busy; try again later")
                                     : FrontAnswer{503, "{}", {}};
    busy.headers.emplace_back("Retry-After", "5");
    const bool inHand = c.in.size() >= c.parsed.bytes + c.parsed.head.contentLength;
    return answer(c, busy, inHand ? After::close : After::linger);
  }
  watch(c, 0);
  c.taken = 0;
  c.read = 0;
  c.closeAsked = false;
  auto it = held.find(c.fd);
  std::unique_ptr<Conn> owned = std::move(it->second);
  held.erase(it);
  Pool& pool = c.pool == WorkerPool::wait ? front.wait : c.pool == WorkerPool::stream ? front.stream : front.quick;
  if (!pool.push(owned)) {
    held.emplace(owned->fd, std::move(owned));
    answer(c, 503, "the service is busy; try again later", After::linger);
  }
}

void Gate::answer(Conn& c, int status, const std::string& message, After after) {
  const FrontHooks& hooks = front.hooks;
  answer(c, hooks.refusal ? hooks.refusal(c.parsed.head.path, status, message) : FrontAnswer{status, "{}", {}}, after);
}

void Gate::answer(Conn& c, const FrontAnswer& a, After after) {
  c.out += answerBytes(a, after != After::idle);
  c.after = after;
  c.phase = Phase::flushing;
  c.deadline = Clock::now() + front.limits.ioTime;
  flushSome(c);
}

// Writes what it can of `c.out` without waiting: whether the rest must wait
// for the socket (or the connection failed, `c.failed`).
bool writeSome(Conn& c, std::uint32_t& waitFor) {
  while (c.sent < c.out.size()) {
    ERR_clear_error();
    const int n = SSL_write(c.ssl, c.out.data() + c.sent, static_cast<int>(std::min<std::size_t>(c.out.size() - c.sent, 1 << 20)));
    if (n > 0) {
      c.sent += static_cast<std::size_t>(n);
      continue;
    }
    switch (SSL_get_error(c.ssl, n)) {
      case SSL_ERROR_WANT_WRITE: waitFor = EPOLLOUT; return true;
      case SSL_ERROR_WANT_READ: waitFor = EPOLLIN; return true;
      default: c.failed = true; return true;
    }
  }
  return false;
}

void Gate::flushSome(Conn& c) {
  const std::size_t before = c.sent;
  std::uint32_t waitFor = 0;
  const bool waits = writeSome(c, waitFor);
  // A client that reads, however slowly, keeps its answer coming.
  if (c.sent > before && c.phase == Phase::flushing) c.deadline = Clock::now() + front.limits.ioTime;
  if (c.failed) return drop(c);
  if (waits) return watch(c, waitFor);
  c.out.clear();
  c.sent = 0;
  if (c.phase == Phase::flushing) afterAnswer(c);
}

void Gate::afterAnswer(Conn& c) {
  switch (c.after) {
    case After::close: return drop(c);
    case After::linger:
      // Sent and said: the rest of what the client sends is read and
      // dropped for a moment, so that its answer is not lost to a reset.
      ERR_clear_error();
      SSL_shutdown(c.ssl);
      ::shutdown(c.fd, SHUT_WR);
      c.phase = Phase::lingering;
      c.deadline = Clock::now() + kLingerTime;
      watch(c, EPOLLIN);
      return linger(c);
    case After::idle:
      c.phase = Phase::idle;
      c.idleSince = Clock::now();
      c.deadline = c.idleSince + front.limits.idleTime;
      c.parsed = {};
      // A request sent behind the last one may be here already, in hand or
      // still in the TLS layer, where no readiness would tell of it; one in
      // the socket is told by epoll, without a read that finds nothing.
      if (!c.in.empty() || SSL_has_pending(c.ssl)) return readSome(c);
      return watch(c, EPOLLIN);
  }
}

void Gate::linger(Conn& c) {
  char buf[16 << 10];
  for (;;) {
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n > 0) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0 && errno == EINTR) continue;
    return drop(c);
  }
}

void Gate::drop(Conn& c) {
  watch(c, 0);
  front.release(c.key);
  held.erase(c.fd);
}

void Gate::sweep(Clock::time_point now) {
  std::vector<Conn*> late;
  for (auto& [fd, c] : held) {
    if (now >= c->deadline) late.push_back(c.get());
  }
  for (Conn* c : late) drop(*c);
}

// ---- a worker ----------------------------------------------------------------

void Front::serve(std::unique_ptr<Conn> c) {
  if (c->parsed.head.contentLength > limits.bodyInHand && hooks.admit) {
    if (auto refused = hooks.admit(c->parsed.head)) {
      if (hooks.served) hooks.served();
      c->out = answerBytes(*refused, true);
      c->after = After::linger;
      return giveBack(std::move(c));
    }
  }
  ConnStream s(*c, stopFd, limits.ioTime);
  const bool closeNow = stopping || c->parsed.close || ++c->requests >= kRequestsPerConnection;
  bool closed = false;
  running = c.get();
  const bool ok = RequestRunner::serve(routes, s, closeNow, closed);
  running = nullptr;
  if (hooks.served) hooks.served();
  const bool unread = c->bodyUnread();
  c->in.erase(0, c->taken);
  c->taken = 0;
  if (c->parsed.head.contentLength >= kLargeRequest || c->out.size() >= kLargeRequest) base::trimHeapSoon();
  const bool keep = ok && !closed && !closeNow && !unread && !c->closeAsked && !c->failed;
  c->after = keep ? After::idle : unread ? After::linger : After::close;
  giveBack(std::move(c));
}

void Front::giveBack(std::unique_ptr<Conn> owned) {
  Conn& c = *owned;
  // The answer goes out from here as far as the socket takes it, with no
  // gate's lock held and no gate woken; what is left, and the wait for the
  // next request, are the gate's.
  std::uint32_t waitFor = 0;
  if (!c.failed) writeSome(c, waitFor);
  Gate& gate = *c.home;
  std::lock_guard lock(gate.mu);
  gate.held.emplace(c.fd, std::move(owned));
  if (stopping || c.failed) return gate.drop(c);
  c.phase = Phase::flushing;
  c.deadline = Clock::now() + limits.ioTime;
  gate.flushSome(c);
}

// Gates for the cores this process may run on, up to `most`.
std::size_t gateCount(std::size_t asked) {
  if (asked > 0) return asked;
  constexpr std::size_t most = 4;
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int n = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  return std::clamp<std::size_t>(static_cast<std::size_t>(n), 1, most);
}

}  // namespace front_impl

struct HTTPFront::Impl : front_impl::Front {
  using Front::Front;
};

HTTPFront::HTTPFront(httplib::Server& routes, SSL_CTX* tls, FrontLimits limits, std::vector<RouteRule> rules,
                     FrontHooks hooks)
    : impl_(std::make_unique<Impl>(routes, tls, limits, std::move(rules), std::move(hooks))) {
  // The answer a worker's request writes says so when its connection ends
  // with it: the body was not read, or the handler asked.
  routes.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    front_impl::Conn* c = front_impl::running;
    if (!c) return;
    if (c->bodyUnread() || res.get_header_value("Connection") == "close") {
      res.headers.erase("Connection");
      res.headers.erase("Keep-Alive");
      res.set_header("Connection", "close");
      c->closeAsked = true;
    }
  });
  routes.set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits.idleTime).count());
  routes.set_keep_alive_max_count(front_impl::kRequestsPerConnection);
}

HTTPFront::~HTTPFront() = default;

void HTTPFront::addRule(RouteRule rule) {
  auto& rules = impl_->rules;
  std::erase_if(rules, [&](const RouteRule& r) { return r.prefix == rule.prefix; });
  rules.push_back(std::move(rule));
}
base::Result<int> HTTPFront::bind(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return base::fail(fmt::format("cannot listen on {}:{}: {}", host, port, ::gai_strerror(rc)));
  }
  int fd = -1, err = 0;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 1024) != 0) {
      err = errno;
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) return base::failErrno(fmt::format("cannot listen on {}:{}", host, port), err);
  impl_->listenFd = fd;
  front_impl::RequestRunner::listening(impl_->routes, fd);
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string ip;
  int bound = port;
  front_impl::addressKey(addr, ip, bound);
  return bound;
}

base::Status HTTPFront::run() {
  Impl& f = *impl_;
  if (f.listenFd < 0 || f.stopFd < 0) return base::fail("the service is not listening");
  // A client gone mid-answer is the socket's error, not the process's end.
  ::signal(SIGPIPE, SIG_IGN);
  rlimit files{};
  std::size_t cap = f.limits.maxConnections;
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    cap = std::min<std::size_t>(cap, files.rlim_cur > front_impl::kSpareDescriptors * 2 ? files.rlim_cur - front_impl::kSpareDescriptors
                                                                            : files.rlim_cur / 2);
  }
  f.maxConnections = std::max<std::size_t>(cap, 1);
  // Each gate does the TLS of its own connections, so handshakes and
  // records of many clients go on side by side.
  const std::size_t count = front_impl::gateCount(f.limits.gates);
  for (std::size_t k = 0; k < count; ++k) {
    auto gate = std::make_unique<front_impl::Gate>(f);
    if (gate->epollFd < 0) break;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = f.stopFd;
    ::epoll_ctl(gate->epollFd, EPOLL_CTL_ADD, f.stopFd, &ev);
    f.gates.push_back(std::move(gate));
  }
  if (f.gates.empty()) return base::failErrno("cannot watch the service's connections", errno);
  std::vector<base::Thread> threads;
  for (auto& gate : f.gates) {
    auto made = base::Thread::start([g = gate.get()] {
      base::nameThisThread("http-gate");
      g->loop();
    });
    if (!made) {
      base::log(base::LogLevel::Warning, front_impl::kLog, made.error().text());
      break;
    }
    threads.push_back(std::move(*made));
  }
  // Without a thread of its own, the one gate runs here.
  if (threads.empty()) f.gates.front()->loop();
  for (auto& t : threads) t.join();
  front_impl::RequestRunner::listening(f.routes, INVALID_SOCKET);
  f.stopWorkers();
  for (auto& gate : f.gates) {
    std::lock_guard lock(gate->mu);
    gate->held.clear();
  }
  return {};
}

void HTTPFront::stop() {
  impl_->stopping = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] auto a = ::write(impl_->stopFd, &one, sizeof one);
}

}  // namespace norvo::server
