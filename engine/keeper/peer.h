// One client of a keeper: its connection, its outgoing queue and the writer
// task that drains the queue.
//
// The keeper never waits on a client socket: under its main lock it appends
// already-built frames to queues, sending at once only what an idle socket
// takes without waiting, and each client's writer sends whatever has
// gathered beyond that with one gathered write. The byte count of the
// queue lets the keeper pause the program for a slow holder and drop a slow
// watcher.
//
// Lock order: the keeper's main lock, then a peer's queue lock; never the
// other way round.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/timer.h"
#include "engine/keeper/frame.h"
#include "engine/keeper/records.h"
#include "engine/keeper/unique_fd.h"

namespace norvo::keeper {

class Peer {
 public:
  // Takes the connection and starts the writer task. Fails, closing the
  // connection, when the system refuses a thread for the writer.
  [[nodiscard]] static base::Result<std::shared_ptr<Peer>> create(UniqueFd conn, bool aware);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // The connection, for the client's reader task; open for the peer's life.
  int fd() const { return conn_.get(); }

  // Appends frames and wakes the writer; nothing once closing or closed. Never blocks on the socket.
  void push(std::span<const EncodedFrame> frames);
  void push(EncodedFrame frame) { push(std::span<const EncodedFrame>(&frame, 1)); }
  // Bytes queued and not yet attempted.
  std::size_t waiting() const;
  // Blocks until at most `limit` bytes wait or the peer is closed.
  void waitBelow(std::size_t limit) const;
  // Writes what is queued (within kCloseWithin), then closes.
  void closeAfter();
  // Drops the queue and closes the connection at once; wakes every waiter.
  void close();
  bool closed() const;
  // Blocks until the peer is closed or the deadline passes; true when closed.
  bool waitClosed(base::Clock::time_point deadline) const;

  // Guarded by the keeper's main lock.
  Who who;
  bool aware = false;       // understands Present frames
  int columns = 0;          // the size the client last sent; 0 until then
  int rows = 0;
  std::optional<Info> lastInfo;
  std::chrono::system_clock::time_point leaseUntil{};

 private:
  Peer(UniqueFd conn, bool aware);
  void writeLoop();
  void markClosedLocked();

  UniqueFd conn_;
  mutable std::mutex qmu_;
  mutable std::condition_variable qcond_;
  std::vector<EncodedFrame> queue_;  // guarded by qmu_
  std::size_t headOffset_ = 0;       // guarded by qmu_: bytes of queue_.front() already sent
  std::size_t queued_ = 0;           // guarded by qmu_
  bool writing_ = false;             // guarded by qmu_: the writer owns the socket
  bool closing_ = false;             // guarded by qmu_
  base::Clock::time_point closeBy_;  // guarded by qmu_: the write deadline once closing
  bool closed_ = false;              // guarded by qmu_
};

}  // namespace norvo::keeper
