// Turning one terminal's emulator into the frames the app applies.
//
// A frame carries only what changed since the previous frame sent to the
// app: screen rows whose line version differs from the one last sent, the
// lines that scrolled into the history, older history in chunks after a
// start-over, and the cursor, modes and bells. The builder keeps nothing
// between frames; what the app holds is recorded in a Sync record that the
// pacer owns and passes in each time.
//
// History lines carry absolute numbers: the n-th line ever to leave the top
// of the main screen (from 0) is line n. The emulator holds the numbers from
// scrolled() - historyLen() to scrolled() - 1; the first of them is the
// oldest available line.
//
// A reader that applies frames in sequence keeps an exact copy: start-over
// drops everything; a history clear drops the history; a size change blanks
// the screen; `scrolled` moves the screen up; `history_append` goes to the
// newest end and `history_prepend` before the oldest line; then the changed
// rows replace theirs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/term/terminal.h"
#include "terminal/v1/terminal.pb.h"

namespace norvo::termhost {

// History lines sent with a start-over frame, then in each later frame.
inline constexpr std::uint64_t kFirstHistoryChunk = 200;
inline constexpr std::uint64_t kHistoryChunk = 1000;
// The most bells one frame reports.
inline constexpr std::uint64_t kMaxFrameBells = 1000;

// What the app holds of one terminal, as last sent. A zeroed record makes
// the next frame a start-over frame.
struct Sync {
  // A start-over frame has been built since the record was zeroed.
  bool started = false;
  // The size `vers` was made for.
  std::int64_t cols = 0;
  std::int64_t rows = 0;
  // Per screen row, the line version last sent; 0 is never a line's version.
  std::vector<std::uint64_t> vers;
  // The emulator's scrolled count and history-clear count when last sent.
  std::uint64_t scrolled = 0;
  std::uint64_t clears = 0;
  // Absolute number of the oldest history line the app holds.
  std::uint64_t oldest = 0;
  term::Cursor cursor{};
  term::MouseTracking mouse = term::kMouseNone;
  bool alt = false;
  // The emulator's bell count when last sent.
  std::uint64_t bells = 0;
  // Sequence numbers of the last frame sent and the highest acknowledged
  // (kept by the pacer).
  std::uint64_t seq = 0;
  std::uint64_t acked = 0;
};

// A frame in its wire form: the bytes of one encoded TerminalFrame, as the
// app receives it, its fields in the order of their numbers as the
// generated encoder writes them. Frames are encoded while they are built:
// output that scrolls fast sends every line that leaves the screen, and
// making each line's message parts only to encode and free them again cost
// more than the emulator did. Room is left in front of the bytes for the
// pacer's fields, which come first, and the header of the message that
// carries the frame, so that it reaches the app uncopied; and a frame's
// storage is kept for the next frame built on the same thread: a flood
// builds one every few milliseconds, and a fresh half megabyte each time
// makes the allocator sweep all it freed since.
class EncodedFrame {
 public:
  // The most header bytes withHeader() takes.
  static constexpr std::size_t kMaxHeader = 10;

  EncodedFrame() = default;
  // A frame encoded elsewhere, without the pacer's fields.
  explicit EncodedFrame(std::string_view bytes);
  // The encoding of a frame made as a message; its pacer's fields are left out.
  static EncodedFrame of(const terminal::v1::TerminalFrame& frame);
  ~EncodedFrame();
  EncodedFrame(EncodedFrame&&) noexcept = default;
  EncodedFrame& operator=(EncodedFrame&&) noexcept = default;
  EncodedFrame(const EncodedFrame&) = default;
  EncodedFrame& operator=(const EncodedFrame&) = default;

  std::string_view bytes() const { return std::string_view(storage_).substr(std::min(start_, storage_.size())); }
  // The bytes with `header` (at most kMaxHeader bytes) just before them.
  std::string_view withHeader(std::string_view header);
  // Sets the fields the pacer fills in, the terminal id and the sequence
  // number, in front of the builder's.
  void stamp(std::uint64_t terminalId, std::uint64_t seq);
  // The message, for readers that want its fields; empty when the bytes do
  // not decode.
  terminal::v1::TerminalFrame decode() const;

 private:
  friend class FrameStorage;
  // Room for the pacer's two fields (a key and a 64-bit varint each) and a header.
  static constexpr std::size_t kHeadroom = 2 * 11 + kMaxHeader;

  // Storage that already begins with kHeadroom bytes of room.
  struct Built {};
  EncodedFrame(Built, std::string storage) : storage_(std::move(storage)) {}

  // kHeadroom bytes, then the builder's fields.
  std::string storage_ = std::string(kHeadroom, '\0');
  // Where the frame's bytes start: the builder's fields, or the pacer's before them.
  std::size_t start_ = kHeadroom;
};

struct BuiltFrame {
  // Nothing when nothing changed.
  std::optional<EncodedFrame> frame;
  // Older history is still to be sent after this frame.
  bool more = false;
  // The frame moved the screen up by at least its height: output scrolls
  // faster than anyone reads it.
  bool flood = false;
};

// Builds the frame that brings the app from `sync` to the emulator's present
// state and records it in `sync`. The caller holds the emulator's lock for
// the whole call. `seq` and `terminal_id` are left for the pacer. The
// encoding is the one the protocol's generated encoder gives the same frame.
BuiltFrame buildFrame(const term::Terminal& emu, Sync& sync);

}  // namespace norvo::termhost
