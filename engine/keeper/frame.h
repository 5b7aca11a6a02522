// Building and reading keeper frames (layout and kinds in protocol.h).
//
// Writers build each frame as one byte string so it can be queued for many
// clients and written with one call; readers pull frames out of any byte
// source through a buffer of their choosing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "engine/keeper/protocol.h"

namespace norvo::keeper {

// A frame built once and shared by every client queue it goes to.
using EncodedFrame = std::shared_ptr<const std::string>;

struct Frame {
  FrameKind kind = 0;
  std::string payload;
};

// A terminal size in character cells.
struct TermSize {
  int columns = 0;
  int rows = 0;
  friend bool operator==(const TermSize&, const TermSize&) = default;
};

// The reader's error at the end of the stream between two frames.
inline constexpr const char* kEndOfStream = "end of stream";
inline constexpr const char* kBadFrameLength = "keeper: bad frame length";

// One frame; fails when the payload is longer than kMaxPayload.
[[nodiscard]] base::Result<std::string> encodeFrame(FrameKind kind, std::string_view payload);
// A byte stream as consecutive frames of at most kMaxPayload bytes; none for empty data.
std::vector<std::string> encodeBytes(FrameKind kind, std::string_view data);
// A JSON value as one frame.
[[nodiscard]] base::Result<std::string> encodeJson(FrameKind kind, const base::OrderedJson& value);
// Wraps built frames for sharing between queues (moves, never copies the bytes).
std::vector<EncodedFrame> share(std::vector<std::string> frames);

// The 4-byte size payload; each number is written as its low 16 bits.
std::string sizePayload(int columns, int rows);
// The size in a payload; nothing unless it is 4 bytes with both numbers above 0.
std::optional<TermSize> sizeOf(std::string_view payload);

// Reads up to len bytes of a descriptor, waiting for them in poll rather
// than in the read; 0 at the end of the stream. A thread blocked in a Unix
// socket's read wakes also whenever the peer takes what this side wrote (the
// room for writing grew), and on a keystroke's road both ends read and write
// one socket, so each echo would cost the other end a needless thread switch;
// poll waits for input alone. A receive timeout (SO_RCVTIMEO) still holds.
// Descriptors other than sockets are read plainly.
[[nodiscard]] base::Result<std::size_t> readWhenReady(int fd, char* buf, std::size_t len);

// Reads frames through a buffer. After a failure the stream position is
// undefined and the caller ends the connection.
//
// The buffer starts at kStartReadBuffer bytes (or bufferSize, if smaller)
// and doubles, up to bufferSize, after each read that filled it, so a burst
// is read in large steps; a read of less than a quarter of the start size
// (the stream has gone quiet) brings it back to the start size. Each size
// is mapped on its own, so a connection that has gone quiet after a replay
// gives the burst's pages back at once.
class FrameReader {
 public:
  // Reads up to len bytes; 0 means the end of the stream.
  using ReadFn = std::function<base::Result<std::size_t>(char* buf, std::size_t len)>;
  static constexpr std::size_t kStartReadBuffer = 16384;

  FrameReader(ReadFn read, std::size_t bufferSize);
  // A reader over a descriptor (a socket or a pipe); the caller keeps the descriptor open.
  static FrameReader forFd(int fd, std::size_t bufferSize);

  // The next frame. Fails with kBadFrameLength for a length of 0 or above
  // kMaxFrame (before allocating anything), with kEndOfStream at a clean end,
  // and with the source's error otherwise.
  [[nodiscard]] base::Result<Frame> readFrame();
  // Whether the buffer already holds a whole frame of a valid length, which
  // readFrame() then returns without reading.
  bool hasBufferedFrame() const;

 private:
  base::Status fill();
  base::Status readExactly(char* out, std::size_t n);

  // Sizes the empty buffer for the next read, after one of `got` bytes.
  // Never while it holds bytes.
  void resizeAfter(std::size_t got);

  struct Unmap {
    std::size_t size = 0;
    void operator()(char* p) const;
  };
  using Buffer = std::unique_ptr<char[], Unmap>;
  static Buffer mapBuffer(std::size_t size);
  std::size_t size() const { return buf_.get_deleter().size; }

  ReadFn read_;
  std::size_t startSize_;
  std::size_t maxSize_;
  Buffer buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::size_t lastRead_ = 0;
};

}  // namespace norvo::keeper
