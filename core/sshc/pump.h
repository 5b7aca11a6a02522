// The bytes between a hop's transport (a TCP socket here) and its libssh
// session. libssh speaks over one end of a socketpair; the pump copies
// between the other end and the transport, one thread per direction, so a
// slow reader on one side never stops the other. Shutting the pump down
// ends the session's stream at once, which is how a handshake is cancelled.
// The first end of either direction (end of stream or an error) shuts down
// both, and fires `ended`.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "base/context.h"

namespace norvo::sshc {

inline constexpr std::size_t kPumpBuffer = 64 * 1024;

class Pump {
 public:
  // Takes the transport; the session's end of the socketpair is sessionEnd().
  explicit Pump(int transport);
  // Shuts down and waits for both threads.
  ~Pump();
  Pump(const Pump&) = delete;
  Pump& operator=(const Pump&) = delete;

  // False when the socketpair could not be made.
  bool ok() const { return ours_ >= 0; }
  // The session's end, once: the session owns and closes it.
  int takeSessionEnd();
  // Ends both directions now; the threads end soon after. Safe from any thread.
  void shutdown();
  // Done when either direction has ended.
  const base::Context& ended() const { return ended_; }
  // Bytes read from the transport so far; a keepalive's answer moves it.
  std::uint64_t inbound() const { return inbound_.load(); }

 private:
  void copy(int from, int to, bool fromTransport);

  int transport_;
  int ours_ = -1;
  int sessionEnd_ = -1;
  base::Context ended_ = base::Context::withCancel(base::Context::background());
  std::atomic<std::uint64_t> inbound_{0};
  std::thread in_, out_;
};

}  // namespace norvo::sshc
