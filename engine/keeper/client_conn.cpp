#include "engine/keeper/client_conn.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "base/timer.h"
#include "engine/keeper/screen_drawing.h"
#include "engine/keeper/state_files.h"

namespace norvo::keeper {

SocketStream::~SocketStream() { ::close(fd_); }

base::Result<std::size_t> SocketStream::read(char* buf, std::size_t len) { return readWhenReady(fd_, buf, len); }

base::Status SocketStream::write(std::string_view data) {
  while (!data.empty()) {
    // A keeper that went away must not take this process with it by SIGPIPE.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::failErrno("write", errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

base::Result<bool> SocketStream::tryWrite(std::string_view data) {
  ssize_t n;
  do n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    return base::failErrno("write", errno);
  }
  // A Unix stream socket queues a write this small as one buffer, whole or
  // not at all; should a socket of another kind take part, the rest must
  // follow before anything else, or the frame would be cut.
  data.remove_prefix(static_cast<std::size_t>(n));
  NORVO_TRY(write(data));
  return true;
}

// Shutting the socket down, rather than closing the descriptor, wakes a read
// blocked on another task and keeps the number from being reused under it.
void SocketStream::close() { ::shutdown(fd_, SHUT_RDWR); }

base::Status writeFrame(ByteStream& w, FrameKind kind, std::string_view payload) {
  NORVO_ASSIGN_OR_RETURN(std::string frame, encodeFrame(kind, payload));
  return w.write(frame);
}

base::Status writeBytes(ByteStream& w, FrameKind kind, std::string_view bytes) {
  for (const std::string& frame : encodeBytes(kind, bytes)) NORVO_TRY(w.write(frame));
  return {};
}

Conn::Conn(std::unique_ptr<ByteStream> stream)
    : conn_(std::move(stream)),
      r_([s = conn_.get()](char* buf, std::size_t len) { return s->read(buf, len); }, kClientReadBuffer) {}

Conn::~Conn() { conn_->close(); }

base::Result<std::unique_ptr<Conn>> newConn(std::unique_ptr<ByteStream> stream, std::chrono::milliseconds helloLimit) {
  std::unique_ptr<Conn> c(new Conn(std::move(stream)));
  base::Timer timer(helloLimit, [s = c->conn_.get()] { s->close(); });
  auto frame = c->r_.readFrame();
  // After stop() returns the callback has run or never will. A Hello that
  // came just as the timer fired is no use: the stream is already shut.
  const bool late = !timer.stop();
  auto failed = [&](base::Error e) -> base::Result<std::unique_ptr<Conn>> {
    c->conn_->close();
    return std::unexpected(std::move(e));
  };
  if (late) return failed(base::Error(kNoHelloInTime));
  if (!frame) return failed(frame.error());
  if (frame->kind != kFrameHello) return failed(base::Error(kExpectedHello));
  auto hello = parseRecord<Hello>(frame->payload);
  if (!hello) return failed(hello.error());
  c->hello_ = std::move(*hello);
  // Whatever came in the same read (the drawing of the screen) costs no wait.
  if (c->r_.hasBufferedFrame()) {
    if (auto next = c->r_.readFrame()) c->early_ = std::move(*next);
  }
  return c;
}

base::Status Conn::readEvents(const Events& events) {
  if (!events.output || !events.replayEnd || !events.exit)
    return base::fail("keeper: the output, replay end and exit events must be given");
  for (;;) {
    Frame frame;
    if (early_) {
      frame = std::move(*early_);
      early_.reset();
    } else {
      NORVO_ASSIGN_OR_RETURN(frame, r_.readFrame());
    }
    switch (frame.kind) {
      case kFrameOutput:
        events.output(std::move(frame.payload));
        break;
      case kFrameReplayEnd:
        events.replayEnd();
        break;
      case kFrameExit:
        if (auto exit = parseRecord<Exit>(frame.payload)) events.exit(*exit);
        break;
      case kFrameTakenOver:
        conn_->close();
        return base::fail(kTakenOver);
      case kFrameInfo:
        if (!events.info) break;
        if (auto info = parseRecord<Info>(frame.payload)) events.info(*info);
        break;
      case kFrameSize:
        if (!events.size) break;
        if (auto size = sizeOf(frame.payload)) events.size(size->columns, size->rows);
        break;
      case kFrameScreen:
        if (!events.screen) break;
        if (auto screen = screenOf(frame.payload))
          events.screen(screen->size.columns, screen->size.rows, screen->drawing);
        break;
      case kFramePresent:
        if (!events.present) break;
        if (auto present = parseRecord<Present>(frame.payload)) events.present(*present);
        break;
      default:  // a second Hello, unassigned and client kinds: skipped
        break;
    }
  }
}

base::Status Conn::send(FrameKind kind, std::string_view payload) {
  std::lock_guard lock(wmu_);
  return writeFrame(*conn_, kind, payload);
}

base::Status Conn::sendJson(FrameKind kind, const base::OrderedJson& value) {
  return send(kind, base::dumpLine(value));
}

base::Status Conn::input(std::string_view bytes) {
  if (bytes.empty()) return {};
  std::lock_guard lock(wmu_);
  return writeBytes(*conn_, kFrameInput, bytes);
}

base::Result<bool> Conn::tryInput(std::string_view bytes) {
  if (bytes.empty()) return true;
  if (bytes.size() > kTryInputMax) return false;
  std::unique_lock lock(wmu_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  NORVO_ASSIGN_OR_RETURN(std::string frame, encodeFrame(kFrameInput, bytes));
  return conn_->tryWrite(frame);
}

base::Status Conn::resize(int columns, int rows) { return send(kFrameResize, sizePayload(columns, rows)); }
base::Status Conn::setMeta(const Meta& meta) { return sendJson(kFrameMeta, toJson(meta)); }
base::Status Conn::sayWho(const Who& who) { return sendJson(kFrameWho, toJson(who)); }
base::Status Conn::take() { return send(kFrameTake, ""); }
base::Status Conn::stop() { return send(kFrameStop, ""); }

base::Status Conn::front(std::chrono::duration<double> lease) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(lease);  // towards zero
  return sendJson(kFrameFront, toJson(FrontLease{seconds.count()}));
}

void Conn::hangup(const Who& who) {
  (void)send(kFrameHangup, who.empty() ? std::string() : base::dumpLine(toJson(who)));
  conn_->close();
}

void Conn::close() { conn_->close(); }

std::optional<Conn::Screen> Conn::takeScreen() {
  if (!early_ || early_->kind != kFrameScreen) return std::nullopt;
  std::optional<Screen> screen;
  if (auto read = screenOf(early_->payload)) screen = Screen{read->size, std::string(read->drawing)};
  early_.reset();
  return screen;
}

namespace {

base::Result<int> connectUnix(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path)
    return base::fail("dial " + path + ": the socket path is longer than " +
                      std::to_string(sizeof addr.sun_path - 1) + " bytes");
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::fail("dial " + path, base::Error::fromErrno("socket", errno));
  // A keeper whose backlog is full makes connect wait; the send timeout
  // bounds that wait for Unix sockets, and is cleared again afterwards.
  timeval limit{kDialTimeout.count(), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  int rc;
  do rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(base::Error("dial " + path, base::Error::fromErrno("connect", err)));
  }
  timeval none{0, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  return fd;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

base::Result<std::unique_ptr<Conn>> dial(const std::string& socketPath) {
  NORVO_ASSIGN_OR_RETURN(int fd, connectUnix(socketPath));
  return newConn(std::make_unique<SocketStream>(fd));
}

base::Result<std::unique_ptr<Conn>> dialJoin(const std::string& holderSocketPath) {
  const std::string join = joinPath(holderSocketPath);
  auto conn = dial(join);
  if (!conn && conn.error().findCode(ENOENT) != nullptr && exists(holderSocketPath) && !exists(join))
    return base::fail(kCannotJoin);
  return conn;
}

}  // namespace norvo::keeper
