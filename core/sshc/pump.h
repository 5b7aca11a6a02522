// The bytes between a hop's transport and its libssh session. A first
// hop's TCP socket is libssh's own to read and write (a duplicate of it):
// no thread stands between, and the pump only ends the stream and tells
// how many bytes came, from the kernel's count. Otherwise libssh
// speaks over one end of a socketpair; the pump copies between the other
// end and the transport, one thread per direction, so a slow reader on one
// side never stops the other. The transport is a TCP socket for a first
// hop, the socketpair of a ProxyCommand, or a channel of the previous hop's
// connection for a later hop. A channel moves its bytes itself instead: the
// previous hop's owner thread relays them between the channel and the
// socketpair, since handing every packet over to a pump thread and back
// cost more than the copying did; the pump's one thread then only waits
// for the relay to end. Shutting the pump down ends the
// session's stream at once, which is how a handshake is cancelled. The
// first end of either direction (end of stream or an error) shuts down
// both, and fires `ended`; except that a transport that can end one
// direction alone is only half-closed when the session ends its stream,
// and the pump ends when the host's side ends too. A later hop's goodbye
// then reaches its server before the hop before it goes: a jump server
// that hears its own client's goodbye drops whatever it still holds for
// the target.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "base/context.h"
#include "base/thread.h"

namespace norvo::sshc {

class Channel;

inline constexpr std::size_t kPumpBuffer = 64 * 1024;

// What a pump shares with whatever moves its bytes: the bytes that came
// from the host, and whether the moving has ended.
struct PumpMeter {
  std::atomic<std::uint64_t> inbound{0};
  std::atomic<int> waiters{0};
  std::mutex mu;
  std::condition_variable cv;
  bool moved = false;  // mu: the mover has ended both directions

  // Counts bytes from the host and wakes whoever waits for them.
  void received(std::size_t n);
  // The mover has let go of the session's end.
  void finish();
};

// What a hop's bytes travel over.
class Transport {
 public:
  virtual ~Transport() = default;
  // Up to `n` bytes; 0 at the end of the stream; negative on an error.
  virtual ssize_t read(char* buf, std::size_t n) = 0;
  // All of the bytes, or false.
  virtual bool write(const char* buf, std::size_t n) = 0;
  // Ends both directions; waiting reads and writes return. Safe from any thread.
  virtual void shutdown() = 0;
  // Ends the direction toward the host once what was written has gone; the
  // host's side may still come. False when this transport cannot end one
  // direction alone: it was shut down instead.
  virtual bool closeWrite() {
    shutdown();
    return false;
  }
  // A connected TCP socket the session may read and write itself; -1 when
  // the transport's bytes have to be moved.
  virtual int socket() const { return -1; }
  // Starts moving the bytes between the transport and `fd` (the pump's end
  // of the socketpair; the mover keeps its own duplicate) on a thread the
  // transport already has, reporting to `meter`; false when it cannot, and
  // the pump's threads move them.
  virtual bool relay(int fd, std::shared_ptr<PumpMeter> meter) {
    (void)fd;
    (void)meter;
    return false;
  }
};

// A connected socket, closed with the transport.
std::unique_ptr<Transport> socketTransport(int fd);
// A channel of an earlier hop's connection, closed with the transport.
std::unique_ptr<Transport> channelTransport(std::shared_ptr<Channel> channel);

class Pump {
 public:
  // Takes the transport; the session's end of the socketpair is sessionEnd().
  explicit Pump(std::unique_ptr<Transport> transport);
  // Shuts down and waits for both threads.
  ~Pump();
  Pump(const Pump&) = delete;
  Pump& operator=(const Pump&) = delete;

  // Why the pump is not running: its socketpair or a thread was refused.
  [[nodiscard]] base::Status ready() const;
  // The session's end, once: the session owns and closes it.
  int takeSessionEnd();
  // The session has read the transport's own socket itself (see above)
  // and is about to wait for more.
  void sessionRead();
  // Whether the session reads the transport's TCP socket itself (its end
  // is then a duplicate of that socket).
  bool readsSocket() const { return direct_ >= 0; }
  // The session has let go of its end. A socket the session read itself
  // has nothing more to carry, and the pump ends.
  void sessionClosed();
  // Ends both directions now; the threads end soon after. Safe from any thread.
  void shutdown();
  // Shuts down, waits for both threads and lets go of the transport (a
  // ProxyCommand is killed and reaped). Not from the pump's own threads.
  void stop();
  // Done when either direction has ended.
  const base::Context& ended() const { return ended_; }
  // Bytes that came from the host so far; a keepalive's answer moves it.
  std::uint64_t inbound() const;
  // Waits until more than `seen` bytes came, the pump ended, `stop` ended or
  // `timeout` passed; true when bytes came.
  bool waitInbound(std::uint64_t seen, base::Clock::duration timeout, const base::Context& stop);

 private:
  void fromTransport();
  void toTransport();
  // While the transport relays by itself: ends the pump when the relay ends.
  void watchRelay();

  std::unique_ptr<Transport> transport_;
  int direct_ = -1;  // the transport's socket, when the session reads it itself
  int ours_ = -1;
  int sessionEnd_ = -1;
  base::Context ended_ = base::Context::withCancel(base::Context::background());
  const std::shared_ptr<PumpMeter> meter_ = std::make_shared<PumpMeter>();
  mutable std::mutex mu_;  // transport_ against stop()
  std::optional<base::Error> notPumping_;  // set once, in the constructor
  base::Thread in_, out_;
};

}  // namespace norvo::sshc
