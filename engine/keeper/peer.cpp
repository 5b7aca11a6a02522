#include "engine/keeper/peer.h"

#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "base/thread.h"

namespace norvo::keeper {
namespace {

// How long a writer waiting for room sleeps before it looks again whether
// the peer has begun closing (and so has a deadline).
constexpr std::chrono::milliseconds kRecheck{50};

// Writes every frame in order with as few calls as the socket allows. Once
// `deadline` gives a time (the peer is closing, possibly since the write
// began), a client that stops reading fails the write when it passes.
// One gathered send that never waits: the bytes the socket took, 0 when
// it is full, -1 when the connection failed.
ssize_t sendSome(int fd, std::span<const EncodedFrame> frames, std::size_t offset) {
  iovec iov[64];
  std::size_t count = 0;
  for (std::size_t i = 0; i < frames.size() && count < std::size(iov); ++i) {
    const std::string& f = *frames[i];
    const std::size_t skip = i == 0 ? offset : 0;
    iov[count++] = {const_cast<char*>(f.data()) + skip, f.size() - skip};
  }
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = count;
  for (;;) {
    ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

// Moves (index, offset) past `n` written bytes.
void advance(const std::vector<EncodedFrame>& frames, std::size_t& index, std::size_t& offset, std::size_t n) {
  while (n > 0 && index < frames.size()) {
    const std::size_t rest = frames[index]->size() - offset;
    if (n < rest) {
      offset += n;
      return;
    }
    n -= rest;
    ++index;
    offset = 0;
  }
}

template <class Deadline>
bool writeAll(int fd, const std::vector<EncodedFrame>& frames, std::size_t offset, Deadline deadline) {
  std::size_t index = 0;  // first frame not fully written; `offset` bytes of it are
  while (index < frames.size()) {
    const ssize_t n = sendSome(fd, std::span(frames).subspan(index), offset);
    if (n < 0) return false;
    if (n == 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      const std::optional<base::Clock::time_point> by = deadline();
      if (by && base::Clock::now() >= *by) return false;
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kRecheck);
      if (by) wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*by - base::Clock::now()));
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(wait.count())) < 0 && errno != EINTR) return false;
      continue;
    }
    advance(frames, index, offset, static_cast<std::size_t>(n));
  }
  return true;
}

std::size_t bytesOf(const std::vector<EncodedFrame>& frames) {
  std::size_t n = 0;
  for (const auto& f : frames) n += f->size();
  return n;
}

}  // namespace

Peer::Peer(UniqueFd conn, bool aware) : aware(aware), conn_(std::move(conn)) {}

Peer::~Peer() = default;

base::Result<std::shared_ptr<Peer>> Peer::create(UniqueFd conn, bool aware) {
  std::shared_ptr<Peer> peer(new Peer(std::move(conn), aware));
  // The writer owns a reference, so the connection stays open until it ends.
  NORVO_TRY(base::startThread([peer] { peer->writeLoop(); }));
  return peer;
}

void Peer::push(std::span<const EncodedFrame> frames) {
  if (frames.empty()) return;
  std::lock_guard lock(qmu_);
  if (closing_ || closed_) return;
  std::size_t index = 0, offset = 0;
  if (!writing_ && queue_.empty()) {
    // Nothing waits and the writer is idle: what the socket takes at once
    // goes now, which spares a wake-up of the writer on every keystroke echo.
    const std::vector<EncodedFrame> all(frames.begin(), frames.end());
    const ssize_t n = sendSome(conn_.get(), frames, 0);
    if (n > 0) advance(all, index, offset, static_cast<std::size_t>(n));
    if (index == frames.size()) return;
    headOffset_ = offset;
  }
  for (std::size_t i = index; i < frames.size(); ++i) {
    queue_.push_back(frames[i]);
    queued_ += frames[i]->size() - (i == index ? offset : 0);
  }
  qcond_.notify_all();
}

std::size_t Peer::waiting() const {
  std::lock_guard lock(qmu_);
  return queued_;
}

void Peer::waitBelow(std::size_t limit) const {
  std::unique_lock lock(qmu_);
  qcond_.wait(lock, [&] { return closed_ || queued_ <= limit; });
}

void Peer::closeAfter() {
  std::lock_guard lock(qmu_);
  if (!closing_) closeBy_ = base::Clock::now() + kCloseWithin;
  closing_ = true;
  qcond_.notify_all();
}

void Peer::markClosedLocked() {
  closed_ = true;
  queue_.clear();
  headOffset_ = 0;
  queued_ = 0;
  qcond_.notify_all();
}

void Peer::close() {
  {
    std::lock_guard lock(qmu_);
    markClosedLocked();
  }
  // Shutting down wakes the reader and the writer wherever they block; the
  // descriptor itself is released with the peer, when neither uses it.
  ::shutdown(conn_.get(), SHUT_RDWR);
}

bool Peer::closed() const {
  std::lock_guard lock(qmu_);
  return closed_;
}

bool Peer::waitClosed(base::Clock::time_point deadline) const {
  std::unique_lock lock(qmu_);
  return qcond_.wait_until(lock, deadline, [&] { return closed_; });
}

void Peer::writeLoop() {
  for (;;) {
    std::vector<EncodedFrame> batch;
    std::size_t offset = 0;
    {
      std::unique_lock lock(qmu_);
      qcond_.wait(lock, [&] { return !queue_.empty() || closing_ || closed_; });
      if (closed_ || (closing_ && queue_.empty())) {
        markClosedLocked();
        lock.unlock();
        ::shutdown(conn_.get(), SHUT_RDWR);
        return;
      }
      batch.swap(queue_);
      offset = std::exchange(headOffset_, 0);
      writing_ = true;
    }
    const bool ok = writeAll(conn_.get(), batch, offset, [this]() -> std::optional<base::Clock::time_point> {
      std::lock_guard lock(qmu_);
      if (!closing_) return std::nullopt;
      return closeBy_;
    });
    {
      std::lock_guard lock(qmu_);
      queued_ -= std::min(queued_, bytesOf(batch) - offset);
      writing_ = false;
      if (!ok) markClosedLocked();
      qcond_.notify_all();
    }
    if (!ok) {
      // A client that is not being closed keeps its reading side, so the
      // keeper goes on reading it until the client itself closes.
      bool closing;
      {
        std::lock_guard lock(qmu_);
        closing = closing_;
      }
      ::shutdown(conn_.get(), closing ? SHUT_RDWR : SHUT_WR);
      return;
    }
  }
}

}  // namespace norvo::keeper
