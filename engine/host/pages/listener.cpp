// The device socket's listener: serves each connection on a task of its
// own and listens again when its socket file vanishes (a cleaner of
// temporary files, a user's rm), so agents are not cut off for good.
//
// Lock order: ListenerState::mu alone; nothing is called out under it.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "base/thread.h"
#include "engine/host/pages/detail/io.h"
#include "engine/host/pages/pages.h"
#include "engine/keeper/listener.h"

namespace norvo::pages {
namespace detail {

// One listening socket. Closing shuts it, which ends its accept loop; the
// loop then closes the descriptor, so it is never closed under a blocked accept.
struct Socket {
  int fd = -1;
  void shut() const { ::shutdown(fd, SHUT_RDWR); }
};

struct ListenerState {
  std::string path;
  Handler handler;
  Listener::Options options;

  std::mutex mu;
  std::condition_variable wake;     // ends keep's wait when closed
  std::shared_ptr<Socket> current;  // mu
  ino_t inode = 0;                  // mu: of the file `current` made
  bool closed = false;              // mu
};

// The socket is made under a name of its own beside the path and moved
// there once it listens: bound in place, its file would stand for a moment
// before it listened, and an agent that found the file made again and
// dialled just then was refused as though nothing listened. A path too
// long for a second name is bound in place.
base::Result<PrivateSocket> listenPrivate(const std::string& path) {
  static std::atomic<unsigned> made{0};
  const std::string aside = fmt::format("{}.~{}-{}", path, ::getpid(), made++);
  const bool moved = aside.size() <= keeper::kMaxSocketPath;
  const std::string& at = moved ? aside : path;
  auto listening = keeper::listenUnix(at);
  // Named by the path the caller gave, whichever name the socket was bound under.
  if (!listening) {
    if (const int err = listening.error().root().code(); moved && err != 0) return base::failErrno("listen " + path, err);
    return std::unexpected(listening.error());
  }
  keeper::UniqueFd fd = std::move(*listening);
  if (::chmod(at.c_str(), 0600) != 0) {
    const int err = errno;
    if (moved) ::unlink(at.c_str());
    return base::failErrno("chmod " + path, err);
  }
  struct stat st;
  if (::lstat(at.c_str(), &st) != 0) {
    if (moved) ::unlink(at.c_str());
    return base::fail("the socket could not be read back");
  }
  if (moved && ::rename(at.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(at.c_str());
    return base::failErrno("listen " + path, err);
  }
  return PrivateSocket{std::move(fd), st.st_ino};
}

void removeIfOurs(const std::string& path, ino_t inode) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && st.st_ino == inode) ::unlink(path.c_str());
}

}  // namespace detail
namespace {

using detail::ListenerState;
using detail::Socket;

void acceptLoop(std::shared_ptr<ListenerState> state, std::shared_ptr<Socket> socket) {
  base::nameThisThread("pages-accept");
  for (;;) {
    const int conn = ::accept4(socket->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // EMFILE and the like: a moment later there may be room again.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::unique_lock lock(state->mu);
        if (state->wake.wait_for(lock, std::chrono::milliseconds(100), [&] { return state->current != socket; }))
          break;
        continue;
      }
      break;
    }
    auto served = runTask([state, conn] { serveConn(conn, state->handler, state->options.readLimit); });
    // Without a thread the asker hears of it as a closed connection.
    if (!served) ::close(conn);
  }
  ::close(socket->fd);
}

// Listens on the path once more, taking the place of the previous socket.
base::Status listenOnce(const std::shared_ptr<ListenerState>& state) {
  NORVO_ASSIGN_OR_RETURN(detail::PrivateSocket made, detail::listenPrivate(state->path));
  auto socket = std::make_shared<Socket>(Socket{made.fd.get()});
  std::shared_ptr<Socket> previous;
  {
    std::unique_lock lock(state->mu);
    if (state->closed) {
      lock.unlock();
      // Made after the close looked: nobody else would remove it.
      detail::removeIfOurs(state->path, made.inode);
      return base::fail("closed");
    }
    previous = std::exchange(state->current, socket);
    state->inode = made.inode;
  }
  // The previous socket's file is this one's now: it is shut, not removed.
  if (previous) previous->shut();
  (void)made.fd.release();
  auto started = base::startThread([state, socket] { acceptLoop(state, socket); });
  if (!started) {
    socket->shut();
    ::close(socket->fd);
    return started;
  }
  return {};
}

void keep(const std::shared_ptr<ListenerState>& state) {
  base::nameThisThread("pages-keep");
  std::unique_lock lock(state->mu);
  for (;;) {
    if (state->wake.wait_for(lock, state->options.every, [&] { return state->closed; })) return;
    lock.unlock();
    struct stat st;
    // A file of another kind at the path is someone else's: it is left alone.
    if (::lstat(state->path.c_str(), &st) != 0 && errno == ENOENT) (void)listenOnce(state);
    lock.lock();
  }
}

}  // namespace

base::Result<std::shared_ptr<Listener>> Listener::listen(const std::string& path, Handler handler, Options options) {
  auto state = std::make_shared<ListenerState>();
  state->path = path;
  state->handler = std::move(handler);
  state->options = options;
  NORVO_TRY(listenOnce(state));
  auto keeper = base::startThread([state] { keep(state); });
  std::shared_ptr<Listener> listener(new Listener(state));
  if (!keeper) {
    listener->close();
    return std::unexpected(keeper.error());
  }
  return listener;
}

Listener::~Listener() { close(); }

void Listener::close() {
  std::shared_ptr<Socket> socket;
  ino_t inode = 0;
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed) return;
    state_->closed = true;
    socket = std::exchange(state_->current, nullptr);
    inode = state_->inode;
    state_->wake.notify_all();
  }
  if (socket) socket->shut();
  detail::removeIfOurs(state_->path, inode);
}

const std::string& Listener::path() const { return state_->path; }

void serveConn(int fd, const Handler& handler, Clock::duration readLimit) {
  keeper::UniqueFd conn(fd);
  ValueReader reader = detail::readerOf(conn.get(), Clock::now() + readLimit);
  auto value = reader.next();
  base::Result<Request> request = base::fail("EOF");
  if (!value) request = std::unexpected(value.error());
  else if (*value) request = requestOf(**value);
  Reply reply;
  if (!request) reply.error = kUnreadable + request.error().text();
  else reply = handler(*request);
  (void)detail::writeAll(conn.get(), line(toJson(reply)), std::nullopt);
}

}  // namespace norvo::pages
