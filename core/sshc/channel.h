// A channel of a hop's SSH connection as the rest of the core sees it: a
// byte stream that any thread may read and write, with back-pressure both
// ways, and the requests of a session channel (RFC 4254 §6).
//
// libssh is touched only by the session's owner thread (session.h). A
// Channel handle hands bytes over through buffers of at most kChannelBuffer
// each way: the owner stops taking the host's data while the reader's
// buffer is full, so the host's window closes, and a writer waits while its
// buffer is full. Requests go to the owner as steps and wait for the host's
// answer. When the connection ends, every wait returns.
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace norvo::sshc {

// Also the most the host may send ahead: the window a channel grants.
inline constexpr std::size_t kChannelBuffer = 4 * 1024 * 1024;
// How much a channel takes before it widens the host's window again.
inline constexpr std::size_t kWindowStep = 1024 * 1024;

class Owner;
struct PumpMeter;

// Bytes handed on in order: appended at the back and taken from the front
// without moving the rest each time, so a reader taking a little at a time
// from a full buffer costs no more than the bytes it takes.
class ByteQueue {
 public:
  std::size_t size() const { return bytes_.size() - head_; }
  bool empty() const { return size() == 0; }
  const char* data() const { return bytes_.data() + head_; }
  void append(const char* p, std::size_t n) {
    if (head_ > 0 && head_ >= bytes_.size() / 2) {
      bytes_.erase(0, head_);
      head_ = 0;
    }
    bytes_.append(p, n);
  }
  // Drops the first `n` bytes.
  void drop(std::size_t n) {
    head_ += std::min(n, size());
    if (head_ == bytes_.size()) clear();
  }
  // Takes up to `n` bytes into `out`; how many.
  std::size_t take(char* out, std::size_t n) {
    n = std::min(n, size());
    std::memcpy(out, data(), n);
    drop(n);
    return n;
  }
  void clear() {
    bytes_.clear();
    head_ = 0;
  }

 private:
  std::string bytes_;
  std::size_t head_ = 0;
};

// A channel whose bytes the owner thread moves to and from a socket itself
// (the stream of a later hop's session), the owner thread's alone.
struct Relay {
  int fd = -1;                        // the owner's duplicate of the pump's end
  std::shared_ptr<PumpMeter> meter;
  ByteQueue toSession;                // the host's bytes not yet sent on
  bool sessionEnded = false;          // the session ended its stream
  bool sessionGone = false;           // the session let go of its end: the host's bytes are dropped
  bool backlog = false;               // a send would have blocked: send as soon as it can
  bool readable = true;               // the last poll or recv left bytes to read
  short events = 0;                   // what the owner's event polls fd for
};

// How the program of a session channel ended, as the host reported it.
struct Exit {
  std::optional<int> status;  // exit-status, when the host sent one
  std::string signal;         // exit-signal's name without "SIG", when sent
  bool coreDumped = false;
};

// A pseudo-terminal request. libssh 0.10 sends its own terminal modes and
// no pixel size.
struct PtyRequest {
  std::string term = "xterm-256color";
  int columns = 80, rows = 24;
};

// What the owner thread and the handle share; the handle's side is all
// behind `mu`. Not for use outside the SSH layer.
struct ChannelState {
  std::mutex mu;
  std::condition_variable cv;
  ByteQueue in, err;               // the host's data and extended data, not yet read
  bool inEnd = false, errEnd = false;  // the host sent its end and every byte was taken off libssh
  ByteQueue out;                   // ours, not yet given to libssh
  bool wantEof = false, eofSent = false;
  bool wantClose = false;
  bool closed = false;             // the channel is gone: closed by either side or with the connection
  std::optional<base::Error> error;  // why, when it was not an orderly close
  Exit exit;
  bool full = false;               // the owner stopped taking data for lack of room
  ssh_channel channel = nullptr;   // the owner thread's alone, as are the callbacks
  ssh_channel_callbacks_struct callbacks{};
  std::unique_ptr<Relay> relay;    // the owner thread's alone
  int quiet = 0;                   // the owner's: turns since data came that no reader has heard of
  std::size_t unwidened = kWindowStep;  // the owner's: bytes read since the host's window was last widened
};

class Channel {
 public:
  Channel(std::shared_ptr<Owner> owner, std::shared_ptr<ChannelState> state)
      : owner_(std::move(owner)), state_(std::move(state)) {}
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Up to `n` bytes of the host's data, waiting for some; 0 once the host
  // ended its data and all was read. Fails when the connection broke.
  [[nodiscard]] base::Result<std::size_t> read(char* buf, std::size_t n);
  // The same for the extended data (standard error of a program).
  [[nodiscard]] base::Result<std::size_t> readStderr(char* buf, std::size_t n);
  // Hands all of `bytes` over, waiting while the buffer is full.
  [[nodiscard]] base::Status write(std::string_view bytes);
  // Ends our data (EOF) once what was written has gone.
  [[nodiscard]] base::Status closeWrite();
  // Closes the channel; reads and writes return at once. Repeatable.
  void close();
  // From now on the owner thread moves the channel's bytes to and from the
  // socket `fd` itself (it keeps a duplicate), counting the host's bytes in
  // `meter` and finishing it once it let go of the socket; the handle's
  // reads and writes are no longer served. False when the connection ended.
  [[nodiscard]] bool relay(int fd, std::shared_ptr<PumpMeter> meter);

  // Session requests; each waits for the host's answer.
  [[nodiscard]] base::Status requestEnv(const std::string& name, const std::string& value);
  [[nodiscard]] base::Status requestPty(const PtyRequest& pty);
  [[nodiscard]] base::Status requestShell();
  [[nodiscard]] base::Status requestExec(const std::string& command);
  [[nodiscard]] base::Status requestSubsystem(const std::string& name);
  [[nodiscard]] base::Status requestAgentForwarding();
  [[nodiscard]] base::Status windowChange(int columns, int rows);
  [[nodiscard]] base::Status sendSignal(const std::string& name);

  // Waits until the channel is gone, or `ctx` ends; how its program ended.
  Exit wait(const base::Context& ctx = base::Context::background());
  bool closed() const;

 private:
  base::Result<std::size_t> readFrom(ByteQueue ChannelState::*buffer, bool ChannelState::*end, char* buf,
                                     std::size_t n);
  base::Status request(std::function<int(ssh_channel)> step);

  std::shared_ptr<Owner> owner_;
  std::shared_ptr<ChannelState> state_;
};

}  // namespace norvo::sshc
