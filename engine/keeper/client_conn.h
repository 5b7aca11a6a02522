// The client side of a keeper connection.
//
// A client connects to a keeper's holder socket (".sock": it holds the
// terminal, its input and size count) or join socket (".join": it watches),
// or reaches a keeper on a host through an SSH channel that runs the keeper
// program's `attach` or `join`. Either way the bytes are keeper frames
// (protocol.h). A connection starts with the keeper's Hello; the client then
// reads events (the replay, live output, exit, pane information, sizes and
// presence) on one task and sends client frames from any task.
//
// Lifecycle:  dial/dialJoin or a stream of its own
//               -> newConn: Hello read within kHelloTimeout, or the stream is closed
//               -> open: readEvents on one task; sends from any task
//               -> closed: by close(), hangup(), taken over, or the keeper's end
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/keeper/frame.h"
#include "engine/keeper/records.h"

namespace norvo::keeper {

// The error of a dialJoin on a keeper that has a holder socket but no join
// socket: it comes from a build that cannot be watched.
inline constexpr const char* kCannotJoin = "keeper: this shell's keeper is from a build that cannot be joined";
inline constexpr const char* kNoHelloInTime = "keeper: no Hello in time";
inline constexpr const char* kExpectedHello = "keeper: expected Hello";
inline constexpr const char* kTakenOver = "keeper: taken over by another client";

// A connect gives up after this long.
inline constexpr std::chrono::seconds kDialTimeout{2};
// Input up to this size may go out at once from the caller's task (tryInput).
inline constexpr std::size_t kTryInputMax = 4096;

// A byte stream to a keeper.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads up to len bytes; 0 at the end of the stream.
  [[nodiscard]] virtual base::Result<std::size_t> read(char* buf, std::size_t len) = 0;
  // Writes all of data.
  [[nodiscard]] virtual base::Status write(std::string_view data) = 0;
  // Writes all of data only when that needs no waiting; false, with nothing
  // written, when it would wait. A stream that cannot tell always says false.
  [[nodiscard]] virtual base::Result<bool> tryWrite(std::string_view data) {
    (void)data;
    return false;
  }
  // Ends the stream both ways: a read blocked on another task returns and
  // later writes fail. Safe from any task, any number of times.
  virtual void close() = 0;
};

// A connected stream socket as a ByteStream. Owns the descriptor.
class SocketStream final : public ByteStream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}
  ~SocketStream() override;
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  base::Result<std::size_t> read(char* buf, std::size_t len) override;
  base::Status write(std::string_view data) override;
  base::Result<bool> tryWrite(std::string_view data) override;
  void close() override;

 private:
  const int fd_;
};

// Writes one frame with one write call.
[[nodiscard]] base::Status writeFrame(ByteStream& w, FrameKind kind, std::string_view payload);
// Writes a byte stream as frames of at most kMaxPayload bytes; stops at the first failed write.
[[nodiscard]] base::Status writeBytes(ByteStream& w, FrameKind kind, std::string_view bytes);

// What readEvents reports; output, replayEnd and exit must be set, frames
// for the others are skipped while they are not. Called on the reading task,
// one at a time, in frame order.
struct Events {
  std::function<void(std::string bytes)> output;
  std::function<void()> replayEnd;
  std::function<void(const Exit&)> exit;
  std::function<void(const Info&)> info;
  std::function<void(int columns, int rows)> size;
  std::function<void(const Present&)> present;
  // The keeper's drawing of its screen, before the replay (screen_drawing.h).
  std::function<void(int columns, int rows, std::string_view drawing)> screen;
};

class Conn {
 public:
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();

  // The Hello the keeper sent first.
  const Hello& hello() const { return hello_; }
  // The keeper's drawing of its screen when it came with the Hello (the
  // keeper sends both at once); readEvents then does not report it again.
  // For a client that wants to show the screen before its reader task runs.
  struct Screen {
    TermSize size;
    std::string drawing;
  };
  std::optional<Screen> takeScreen();

  // Reads frames and reports them until a read fails, and returns that error
  // (kEndOfStream when the keeper closed; kTakenOver, after closing the
  // stream, when another client took the terminal). One task at a time.
  [[nodiscard]] base::Status readEvents(const Events& events);

  // Sends. Each operation's frames go out together, never mixed with another
  // operation's; a send after the stream ended fails with the stream's error.
  [[nodiscard]] base::Status input(std::string_view bytes);  // nothing for empty input
  // Sends input of at most kTryInputMax bytes only when it goes out at once:
  // false, with nothing sent, when it would wait for the socket or for
  // another send in progress. Lets a keystroke skip a writer task.
  [[nodiscard]] base::Result<bool> tryInput(std::string_view bytes);
  [[nodiscard]] base::Status resize(int columns, int rows);   // low 16 bits of each
  [[nodiscard]] base::Status setMeta(const Meta& meta);
  [[nodiscard]] base::Status sayWho(const Who& who);
  [[nodiscard]] base::Status take();
  // Sets the in-front lease to `lease` in whole seconds (rounded towards zero); 0 clears it.
  [[nodiscard]] base::Status front(std::chrono::duration<double> lease);
  // Asks a holder's keeper to stop its program and end.
  [[nodiscard]] base::Status stop();
  // Says goodbye (a holder ends the keeper, a watcher leaves) and closes. Errors are not reported.
  void hangup(const Who& who);
  // Closes the stream; a readEvents in progress returns with the stream's error.
  void close();

 private:
  friend base::Result<std::unique_ptr<Conn>> newConn(std::unique_ptr<ByteStream> stream,
                                                     std::chrono::milliseconds helloLimit);
  explicit Conn(std::unique_ptr<ByteStream> stream);
  base::Status send(FrameKind kind, std::string_view payload);
  base::Status sendJson(FrameKind kind, const base::OrderedJson& value);

  Hello hello_;
  std::unique_ptr<ByteStream> conn_;
  FrameReader r_;
  std::optional<Frame> early_;  // a frame read with the Hello, for readEvents to report first
  std::mutex wmu_;  // held across all the frames of one send; taken alone
};

// Reads the keeper's Hello from an open stream; on any failure the stream is
// closed. A keeper silent for `helloLimit` gives kNoHelloInTime, a first
// frame of another kind kExpectedHello.
[[nodiscard]] base::Result<std::unique_ptr<Conn>> newConn(std::unique_ptr<ByteStream> stream,
                                                          std::chrono::milliseconds helloLimit = kHelloTimeout);

// Connects to a keeper's socket (giving up after kDialTimeout) and reads its Hello.
[[nodiscard]] base::Result<std::unique_ptr<Conn>> dial(const std::string& socketPath);

// Connects as a watcher to the join socket beside a holder socket ("x.sock"
// gives "x.join"). kCannotJoin when only the holder socket exists.
[[nodiscard]] base::Result<std::unique_ptr<Conn>> dialJoin(const std::string& holderSocketPath);

}  // namespace norvo::keeper
