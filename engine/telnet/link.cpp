/*
 * Connects to a telnet server under a cancellable context and runs the session on the resulting
 * socket. dial() parses the address, resolves it on a helper thread and tries the addresses in
 * turn; open() then wraps the socket in a link and sends the opening negotiation. After that one
 * thread sits in readEvents() while others may call input() and resize(). A single mutex covers
 * the codec and the writes, but not the blocking read or the output callback. close() shuts the
 * socket down to wake the reader, and the destructor releases the descriptor.
 */
#include "engine/telnet/link.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/thread.h"

namespace norvo::telnet {
namespace {

struct HostPort {
  std::string host;
  std::string port;
};

// "[::1]:2323" gives host ::1 and port 2323; "example" and "example:" both get port 23. An IPv6
// address needs its brackets, because otherwise the last colon is taken as the start of the port.
base::Result<HostPort> splitAddress(std::string_view address) {
  HostPort out;
  if (address.starts_with('[')) {
    const auto close = address.find(']');
    if (close == std::string_view::npos) return base::fail(fmt::format("telnet: bad address {:?}", address));
    out.host = address.substr(1, close - 1);
    address.remove_prefix(close + 1);
    if (!address.empty() && !address.starts_with(':')) {
      return base::fail(fmt::format("telnet: bad address {:?}", address));
    }
    if (!address.empty()) out.port = address.substr(1);
  } else if (const auto colon = address.rfind(':'); colon != std::string_view::npos) {
    out.host = address.substr(0, colon);
    out.port = address.substr(colon + 1);
  } else {
    out.host = address;
  }
  if (out.port.empty()) out.port = "23";
  if (out.host.empty()) return base::fail(fmt::format("telnet: bad address {:?}", address));
  return out;
}

// An eventfd that becomes readable when the context is done, so polls can
// wait on the context alongside their sockets.
class DoneSignal {
 public:
  // Nothing reads the eventfd, so once signalled it stays readable and serves the polls of all
  // later addresses too. If it cannot be created, fd() is negative and connectOne() polls the
  // socket alone.
  explicit DoneSignal(const base::Context& ctx) : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ >= 0) {
      sub_ = ctx.onDone([fd = fd_] {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
      });
    }
  }
  ~DoneSignal() {
    // Unsubscribed first: a callback run after the close could write to a descriptor number that
    // has since been reused.
    sub_.reset();
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
  base::Context::Subscription sub_;
};

struct AddrInfoFree {
  void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoFree>;

// Name lookup blocks for as long as the resolver likes; it runs on a thread
// of its own so the caller can give up when the context ends.
base::Result<AddrInfoPtr> resolve(const base::Context& ctx, const HostPort& hp) {
  struct Lookup {
    std::mutex mu;
    std::condition_variable cv;
    bool finished = false;
    bool abandoned = false;
    int rc = 0;
    addrinfo* result = nullptr;
  };
  // Shared between this call, the thread and the wake callback, since getaddrinfo cannot be
  // interrupted and may finish long after the caller has left. The thread has its own copy of hp
  // for the same reason.
  auto lookup = std::make_shared<Lookup>();
  NORVO_TRY(base::startThread([lookup, hp] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int rc = getaddrinfo(hp.host.c_str(), hp.port.c_str(), &hints, &result);
    std::lock_guard lock(lookup->mu);
    // Whoever comes second owns the cleanup: if the caller has given up, nobody else will free
    // this list.
    if (lookup->abandoned) {
      if (rc == 0) freeaddrinfo(result);
      return;
    }
    lookup->rc = rc;
    lookup->result = result;
    lookup->finished = true;
    lookup->cv.notify_all();
  }));

  // Registered before this function takes the mutex, which the callback locks too. Taking it there
  // keeps the notification from slipping in between the waiter's check and its sleep.
  auto wake = ctx.onDone([lookup] {
    std::lock_guard lock(lookup->mu);
    lookup->cv.notify_all();
  });
  std::unique_lock lock(lookup->mu);
  lookup->cv.wait(lock, [&] { return lookup->finished || ctx.done(); });
  // A finished lookup counts even if the context ended at the same moment.
  if (!lookup->finished) {
    lookup->abandoned = true;
    return base::fail(ctx.err().value_or(base::Error(base::kContextCanceled)));
  }
  if (lookup->rc != 0) return base::fail(gai_strerror(lookup->rc));
  return AddrInfoPtr(lookup->result);
}

// Connects one address, waiting on the context as well as the socket.
base::Result<int> connectOne(const base::Context& ctx, const DoneSignal& done, const addrinfo& ai) {
  // Non-blocking, so connect() returns at once with EINPROGRESS and the waiting happens in poll(),
  // where the context can interrupt it.
  const int fd = socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
  if (fd < 0) return base::failErrno("socket", errno);
  // Callers build the error before this runs, so close() cannot overwrite the errno they report.
  auto fail = [fd](base::Error e) {
    ::close(fd);
    return std::unexpected(std::move(e));
  };
  if (connect(fd, ai.ai_addr, ai.ai_addrlen) != 0 && errno != EINPROGRESS) {
    return fail(base::Error::fromErrno("connect", errno));
  }
  for (;;) {
    pollfd fds[2] = {{fd, POLLOUT, 0}, {done.fd(), POLLIN, 0}};
    const int n = poll(fds, done.fd() >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(base::Error::fromErrno("poll", errno));
    // Checked before the socket, so a connection completed just as the context ends is closed and
    // not returned.
    if (ctx.done()) return fail(ctx.err().value_or(base::Error(base::kContextCanceled)));
    if (fds[0].revents != 0) break;
  }
  // A socket also polls ready when the connection failed; SO_ERROR tells the two apart.
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err != 0) return fail(base::Error::fromErrno("connect", err));
  // Reads and writes block from here on; the link's owner runs them on tasks.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // keystrokes go out as typed
  return fd;
}

base::Result<int> connectTo(const base::Context& ctx, const HostPort& hp) {
  NORVO_ASSIGN_OR_RETURN(AddrInfoPtr addrs, resolve(ctx, hp));
  DoneSignal done(ctx);
  // Reported if the list is empty; otherwise the error of the last address tried takes its place.
  base::Error last("no address");
  for (const addrinfo* ai = addrs.get(); ai != nullptr; ai = ai->ai_next) {
    auto fd = connectOne(ctx, done, *ai);
    if (fd) return *fd;
    last = std::move(fd).error();
    if (ctx.done()) break;
  }
  return base::fail(std::move(last));
}

}  // namespace

base::Result<std::unique_ptr<Link>> Link::dial(const base::Context& ctx, std::string_view address, int cols,
                                               int rows) {
  auto where = splitAddress(address);
  if (!where) return base::fail(std::move(where).error());
  auto fd = connectTo(ctx, *where);
  if (!fd) return base::fail(fmt::format("telnet: could not connect to {}", address), std::move(fd).error());
  return open(*fd, cols, rows);
}

base::Result<std::unique_ptr<Link>> Link::open(int fd, int cols, int rows) {
  // A server's Synch sends its data mark as urgent data: kept in the stream,
  // the codec drops it with its IAC instead of a stray byte reaching the screen.
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);
  auto [codec, opening] = newCodec(cols, rows);
  // From here the link owns the descriptor, so a failed opening write closes it through the
  // destructor. The lock below is declared after the link and therefore released before the link
  // is destroyed.
  std::unique_ptr<Link> link(new Link(fd, std::move(codec)));
  std::lock_guard lock(link->mu_);
  NORVO_TRY(link->writeLocked(opening));
  return link;
}

Link::~Link() {
  close();
  ::close(fd_);
}

void Link::close() {
  // Shutting the socket down wakes a read in progress; the descriptor itself
  // is released with the link, so a reader never sees it reused.
  std::call_once(closeOnce_, [this] {
    // Set before the shutdown, so that a reader woken by it already sees that this side closed the
    // connection.
    closed_ = true;
    shutdown(fd_, SHUT_RDWR);
  });
}

void Link::hangup(const keeper::Who&) { close(); }

base::Status Link::writeLocked(std::string_view bytes) {
  while (!bytes.empty()) {
    // May accept only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // peer into an error instead of a SIGPIPE that could end the process.
    const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (closed_) return base::fail("telnet: the connection is closed");
      return base::failErrno("telnet: write", errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

base::Status Link::input(std::string_view bytes) {
  // Encoding and writing share one lock because the CR rule depends on option bits that the
  // reading thread may change.
  std::lock_guard lock(mu_);
  return writeLocked(codec_.send(bytes));
}

base::Status Link::resize(std::int64_t columns, std::int64_t rows) {
  // Clamped while still 64 bits wide: 4294967376 would narrow to 80, but becomes 65535 this way.
  auto clamp = [](std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, 0, 65535)); };
  std::lock_guard lock(mu_);
  auto message = codec_.resize(clamp(columns), clamp(rows));
  if (!message) return {};
  return writeLocked(*message);
}

base::Status Link::setMeta(const keeper::Meta&) { return {}; }

base::Error Link::readEvents(const termhost::Events& events) {
  if (events.replayEnd) events.replayEnd();
  std::vector<char> buf(kReadBuffer);
  for (;;) {
    const ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    // Tested before the result of recv(), which returns 0 after our own shutdown too. That would
    // otherwise be reported as the program's exit.
    if (closed_) return base::Error("telnet: the connection is closed");
    if (n < 0) return base::Error::fromErrno("telnet: read", errno);
    if (n == 0) {
      if (events.exit) events.exit(keeper::Exit{0, ""});
      return base::Error("telnet: the server closed the connection");
    }
    Codec::Received got;
    {
      std::lock_guard lock(mu_);
      got = codec_.receive(std::string_view(buf.data(), static_cast<std::size_t>(n)));
      if (!got.reply.empty()) {
        // Answers go out before the output is delivered. If writing fails, the loop ends and the
        // data of this read is not passed on.
        if (auto written = writeLocked(got.reply); !written) return std::move(written).error();
      }
    }
    // Called without the mutex, so a handler may call input() or resize() without deadlocking.
    if (!got.data.empty() && events.output) events.output(got.data);
  }
}

}  // namespace norvo::telnet
