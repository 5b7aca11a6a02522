#include "engine/termhost/frame.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "base/utf8.h"
#include "base/varint.h"

namespace norvo::termhost {

// The storage of the last frame let go of on this thread, for the next one
// built on it. The pacer builds, sends and lets go of a frame on one thread.
class FrameStorage {
 public:
  static EncodedFrame wrap(std::string storage) { return EncodedFrame(EncodedFrame::Built{}, std::move(storage)); }
  static constexpr std::size_t headroom() { return EncodedFrame::kHeadroom; }
  static void keep(std::string storage) {
    std::string& spare = kept();
    if (storage.capacity() <= kKeptStorage && storage.capacity() > spare.capacity()) spare = std::move(storage);
  }
  static std::string take() { return std::exchange(kept(), std::string()); }

 private:
  // A flood's frames at 80 columns take about half a megabyte. A thread
  // keeps one block at most, and none larger than this.
  static constexpr std::size_t kKeptStorage = std::size_t{2} << 20;
  static std::string& kept() {
    thread_local std::string storage;
    return storage;
  }
};

namespace {

namespace v1 = ::terminal::v1;

using base::appendUtf8;

// Field numbers of the frame protocol's messages, as terminal.proto has them.
namespace field {
// TerminalFrame
constexpr int kTerminalId = 2, kSeq = 3, kStartOver = 4, kColumns = 5, kRows = 6, kHistoryCleared = 7,
              kScrolled = 8, kHistoryAppend = 9, kHistoryPrepend = 10, kChangedRows = 11, kStyles = 12,
              kCursor = 13, kModes = 14, kBells = 15, kHistoryLimit = 16;
// TerminalRow
constexpr int kRowIndex = 1, kRowLine = 2;
// TerminalLine
constexpr int kRuns = 1, kWrapped = 2, kMark = 3;
// TerminalRun
constexpr int kRunStyle = 1, kRunText = 2, kRunWide = 3, kRunCluster = 4;
// TerminalStyle
constexpr int kForeground = 1, kBackground = 2, kUnderlineColor = 3, kFlags = 4, kUnderline = 5, kLink = 6;
// TerminalColor
constexpr int kColorIndex = 1, kColorRgb = 2;
// TerminalMark
constexpr int kPrompt = 1, kOutput = 2, kOutputColumn = 3, kCommand = 4, kEnd = 5, kDirectory = 6;
// TerminalCommandEnd
constexpr int kEndColumn = 1, kExitCode = 2, kDurationMs = 3;
// TerminalCursor
constexpr int kCursorColumn = 1, kCursorRow = 2, kCursorHidden = 3, kCursorShape = 4, kCursorBlink = 5;
// TerminalModes
constexpr int kMouse = 1, kAlternateScreen = 2;
}  // namespace field

// Writes protocol buffers' wire form, each message's fields in the order of
// their numbers and scalars at their default left out, as the generated
// encoder writes them. A nested message is written between open() and
// close(): open leaves one byte for its length, which nearly every line and
// run fits in; a longer one moves its body along once. The buffer grows
// ahead of the writes, so that a write is a copy and no call.
class Wire {
 public:
  void varint(std::uint64_t v) {
    auto* at = reinterpret_cast<std::uint8_t*>(room(base::kMaxVarintBytes));
    used_ = static_cast<std::size_t>(reinterpret_cast<char*>(base::putVarint(at, v)) - buf_.data());
  }
  // A scalar that is written even at 0: a oneof member or an optional field.
  void present(int number, std::uint64_t v) {
    key(number, kVarint);
    varint(v);
  }
  void number(int number, std::uint64_t v) {
    if (v != 0) present(number, v);
  }
  void flag(int number, bool v) {
    if (!v) return;
    key(number, kVarint);
    *room(1) = 1;
    ++used_;
  }
  void text(int number, std::string_view s) {
    if (s.empty()) return;
    key(number, kLengthDelimited);
    varint(s.size());
    bytes(s);
  }
  // Bytes already encoded.
  void bytes(std::string_view s) {
    if (s.empty()) return;
    std::memcpy(room(s.size()), s.data(), s.size());
    used_ += s.size();
  }
  std::size_t open(int number) {
    key(number, kLengthDelimited);
    *room(1) = 0;
    return ++used_;
  }
  void close(std::size_t body) {
    const std::size_t length = used_ - body;
    if (length < 0x80) {
      buf_[body - 1] = static_cast<char>(length);
      return;
    }
    std::size_t n = 0;
    char head[10];
    std::size_t v = length;
    for (; v >= 0x80; v >>= 7) head[n++] = static_cast<char>(v | 0x80);
    head[n++] = static_cast<char>(v);
    room(n - 1);
    std::memmove(buf_.data() + body - 1 + n, buf_.data() + body, length);
    std::memcpy(buf_.data() + body - 1, head, n);
    used_ += n - 1;
  }
  // Room for a text field of n bytes, its key and length written: the
  // caller writes the bytes there and keeps them with wrote().
  char* textRoom(int number, std::size_t n) {
    key(number, kLengthDelimited);
    varint(n);
    return room(n);
  }
  void wrote(std::size_t n) { used_ += n; }
  std::size_t size() const { return used_; }
  // Drops what was written after the first n bytes.
  void cut(std::size_t n) { used_ = n; }
  // n zero bytes, for the caller to fill in later.
  void zeros(std::size_t n) {
    std::memset(room(n), 0, n);
    used_ += n;
  }
  std::string_view view() const { return {buf_.data(), used_}; }
  // Writes go to `storage` from now on, over what it holds.
  void reuse(std::string storage) {
    buf_ = std::move(storage);
    used_ = 0;
    grow(buf_.capacity());
  }
  std::string take() {
    buf_.resize(used_);
    used_ = 0;
    return std::move(buf_);
  }

 private:
  enum WireType : std::uint32_t { kVarint = 0, kLengthDelimited = 2 };

  void key(int number, WireType type) { varint(static_cast<std::uint64_t>(number) << 3 | type); }
  // Where n more bytes go.
  char* room(std::size_t n) {
    if (buf_.size() - used_ < n) grow(std::max({buf_.size() * 2, used_ + n, std::size_t{4096}}));
    return buf_.data() + used_;
  }
  // Room for `size` bytes in all, the written ones kept; the rest is left
  // as it is, since it is written before it is read.
  void grow(std::size_t size) {
    buf_.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
  }

  std::string buf_;  // used_ bytes written; the rest is room
  std::size_t used_ = 0;
};

// Nothing for the default colour, which the message leaves out.
void color(Wire& w, int number, term::Color value) {
  switch (value & term::kColorKindMask) {
    case term::kColorIndexed: {
      const std::size_t body = w.open(number);
      w.present(field::kColorIndex, value & 0xFF);
      w.close(body);
      return;
    }
    case term::kColorRGB: {
      const std::size_t body = w.open(number);
      w.present(field::kColorRgb, value & 0xFFFFFF);
      w.close(body);
      return;
    }
    default:
      return;
  }
}

// The emulator numbers its shapes from 0; the protocol keeps 0 for "unset".
v1::TerminalCursorShape cursorShape(term::CursorShape shape) {
  switch (shape) {
    case term::kCursorUnderline:
      return v1::TERMINAL_CURSOR_SHAPE_UNDERLINE;
    case term::kCursorBar:
      return v1::TERMINAL_CURSOR_SHAPE_BAR;
    default:
      return v1::TERMINAL_CURSOR_SHAPE_BLOCK;
  }
}

void putMark(Wire& w, const term::Mark& mark) {
  const std::size_t body = w.open(field::kMark);
  w.flag(field::kPrompt, mark.prompt);
  w.flag(field::kOutput, mark.output);
  w.number(field::kOutputColumn, static_cast<std::uint32_t>(mark.outputColumn));
  w.text(field::kCommand, mark.command);
  if (mark.end) {
    const std::size_t end = w.open(field::kEnd);
    w.number(field::kEndColumn, static_cast<std::uint32_t>(mark.end->column));
    // An int32 goes on the wire sign-extended to 64 bits.
    if (mark.end->hasExitCode)
      w.present(field::kExitCode, static_cast<std::uint64_t>(static_cast<std::int64_t>(
                                      static_cast<std::int32_t>(mark.end->exitCode))));
    if (mark.end->hasDuration)
      w.present(field::kDurationMs,
                static_cast<std::uint64_t>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(mark.end->duration).count()));
    w.close(end);
  }
  w.text(field::kDirectory, mark.directory);
  w.close(body);
}

// A cell as two words: its character and foreground, then its background,
// decor and flags. Two cells whose second halves and foregrounds match have
// the same look and flags.
struct CellWords {
  std::uint64_t low;
  std::uint64_t high;
};
static_assert(sizeof(term::Cell) == sizeof(CellWords) && offsetof(term::Cell, ch) == 0 &&
              offsetof(term::Cell, foreground) == 4 && std::endian::native == std::endian::little);
CellWords wordsOf(const term::Cell& cell) {
  CellWords w;
  std::memcpy(&w, &cell, sizeof w);
  return w;
}

// Lives for one frame. The steps run in the order below: the row versions
// are shifted for scrolled lines before the rows are compared. The fields
// are written as the steps reach them, which is the order of their numbers,
// except the styles: they are gathered on the side while lines are written
// and put after the rows.
class FrameBuilder {
 public:
  FrameBuilder(const term::Terminal& emu, Sync& sync)
      : emu_(emu),
        sync_(sync),
        scrolled_(emu.scrolled()),
        count_(static_cast<std::uint64_t>(std::max<std::int64_t>(emu.historyLen(), 0))),
        oldestAvailable_(scrolled_ - count_) {}

  BuiltFrame build() {
    wire_.reuse(FrameStorage::take());
    wire_.zeros(FrameStorage::headroom());
    startOver();
    historyCleared();
    wire_.flag(field::kStartOver, startOver_);
    wire_.number(field::kColumns, static_cast<std::uint32_t>(emu_.columns()));
    wire_.number(field::kRows, static_cast<std::uint32_t>(emu_.rows()));
    wire_.flag(field::kHistoryCleared, cleared_);
    scrolled();
    olderHistory();
    size();
    rows();
    wire_.bytes(styles_.view());
    cursor();
    modes();
    bells();
    if (startOver_)
      wire_.number(field::kHistoryLimit,
                   static_cast<std::uint32_t>(std::max<std::int64_t>(emu_.historyLimit(), 0)));
    BuiltFrame built;
    built.more = sync_.oldest > oldestAvailable_;
    built.flood = flood_;
    if (changed_) built.frame = FrameStorage::wrap(wire_.take());
    else FrameStorage::keep(wire_.take());
    return built;
  }

 private:
  void startOver();
  void historyCleared();
  void scrolled();
  void olderHistory();
  void size();
  void rows();
  void cursor();
  void modes();
  void bells();

  // The history line with absolute number n, which the emulator holds. A
  // line of plain text (nearly every line of a flood) is written from the
  // history's text, without making its cells.
  void historyLine(std::uint64_t n, int number) {
    const auto i = static_cast<std::int64_t>(n - oldestAvailable_);
    if (emu_.readHistoryPlain(i, plain_)) {
      plainLine(plain_, number);
      return;
    }
    emu_.readHistoryLine(i, kept_);
    line(kept_, number);
  }
  void line(const term::Line& line, int number);
  void plainLine(term::PlainLine& line, int number);
  void lineEnd(bool wrapped, const term::Mark* mark);
  std::size_t plainLine(const term::Cell* cells, std::size_t end);
  void endRun();
  std::size_t asciiStretch(const term::Cell* cells, std::size_t x, std::size_t end);
  std::uint32_t style(const term::Cell& cell);

  const term::Terminal& emu_;
  Sync& sync_;
  const std::uint64_t scrolled_;
  const std::uint64_t count_;
  const std::uint64_t oldestAvailable_;
  // The history line being written, read back into the same storage each time.
  term::Line kept_;
  term::PlainLine plain_;
  Wire wire_;
  bool changed_ = false;
  bool startOver_ = false;
  bool cleared_ = false;
  bool flood_ = false;
  // This frame's styles, encoded, and how many.
  Wire styles_;
  std::uint32_t styleCount_ = 0;
  // A cell's look (colours and decor id) to the style's number in this
  // frame's list, and the last look asked for, which neighbouring cells
  // mostly share.
  struct Look {
    term::Color foreground;
    term::Color background;
    std::uint32_t decor;
    bool operator==(const Look&) const = default;
  };
  struct LookHash {
    std::size_t operator()(const Look& k) const noexcept {
      const std::uint64_t h = (std::uint64_t{k.foreground} << 32 | k.background) * 0x9E3779B97F4A7C15ULL;
      return static_cast<std::size_t>((h ^ k.decor) * 0xC2B2AE3D27D4EB4FULL >> 16);
    }
  };
  std::unordered_map<Look, std::uint32_t, LookHash> styleNumbers_;
  Look lastLook_{};
  std::uint32_t lastNumber_ = 0;
  // The run being built: whether there is one, its style and width, and
  // its text.
  bool inRun_ = false;
  std::uint32_t runStyle_ = 0;
  bool runWide_ = false;
  std::string text_;
};

void FrameBuilder::startOver() {
  if (sync_.started) return;
  Sync fresh;
  fresh.started = true;
  fresh.scrolled = scrolled_;
  fresh.oldest = scrolled_;
  fresh.clears = emu_.historyClears();
  fresh.seq = sync_.seq;
  fresh.acked = sync_.acked;
  sync_ = std::move(fresh);
  startOver_ = true;
  changed_ = true;
}

void FrameBuilder::historyCleared() {
  if (emu_.historyClears() == sync_.clears) return;
  sync_.clears = emu_.historyClears();
  cleared_ = true;
  sync_.oldest = scrolled_;
  changed_ = true;
}

void FrameBuilder::scrolled() {
  const std::uint64_t n = scrolled_ - sync_.scrolled;
  if (n == 0) return;
  wire_.number(field::kScrolled, n);
  flood_ = n >= static_cast<std::uint64_t>(std::max<std::int64_t>(emu_.rows(), 1));
  const std::uint64_t k = std::min(n, count_);
  for (std::uint64_t i = scrolled_ - k; i < scrolled_; ++i) historyLine(i, field::kHistoryAppend);
  if (cleared_) sync_.oldest = scrolled_ - k;
  // Rows that only moved up keep their recorded versions and are not resent.
  const auto shift = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(n, sync_.vers.size()));
  std::copy(sync_.vers.begin() + shift, sync_.vers.end(), sync_.vers.begin());
  std::fill(sync_.vers.end() - shift, sync_.vers.end(), 0);
  sync_.scrolled = scrolled_;
  changed_ = true;
}

void FrameBuilder::olderHistory() {
  sync_.oldest = std::max(sync_.oldest, oldestAvailable_);
  if (sync_.oldest == oldestAvailable_) return;
  const std::uint64_t chunk = startOver_ ? kFirstHistoryChunk : kHistoryChunk;
  const std::uint64_t first = std::max(sync_.oldest > chunk ? sync_.oldest - chunk : 0, oldestAvailable_);
  for (std::uint64_t i = first; i < sync_.oldest; ++i) historyLine(i, field::kHistoryPrepend);
  sync_.oldest = first;
  changed_ = true;
}

// A new size alone is no change, but every row is then sent.
void FrameBuilder::size() {
  const std::int64_t cols = emu_.columns(), rows = emu_.rows();
  if (sync_.cols == cols && sync_.rows == rows && sync_.vers.size() == static_cast<std::size_t>(rows)) return;
  sync_.cols = cols;
  sync_.rows = rows;
  sync_.vers.assign(static_cast<std::size_t>(rows), 0);
}

void FrameBuilder::rows() {
  for (std::int64_t r = 0; r < emu_.rows(); ++r) {
    const term::Line& l = emu_.line(r);
    std::uint64_t& sent = sync_.vers[static_cast<std::size_t>(r)];
    if (l.version == sent) continue;
    sent = l.version;
    const std::size_t row = wire_.open(field::kChangedRows);
    wire_.number(field::kRowIndex, static_cast<std::uint32_t>(r));
    line(l, field::kRowLine);
    wire_.close(row);
    changed_ = true;
  }
}

void FrameBuilder::cursor() {
  const term::Cursor c = emu_.cursor();
  if (c != sync_.cursor) {
    sync_.cursor = c;
    changed_ = true;
  }
  const std::size_t body = wire_.open(field::kCursor);
  wire_.number(field::kCursorColumn, static_cast<std::uint32_t>(c.column));
  wire_.number(field::kCursorRow, static_cast<std::uint32_t>(c.row));
  wire_.flag(field::kCursorHidden, c.hidden);
  wire_.number(field::kCursorShape, static_cast<std::uint32_t>(cursorShape(c.shape)));
  wire_.flag(field::kCursorBlink, c.blink);
  wire_.close(body);
}

void FrameBuilder::modes() {
  const term::MouseTracking mouse = emu_.mouse();
  const bool alt = emu_.altScreen();
  if (mouse != sync_.mouse || alt != sync_.alt) {
    sync_.mouse = mouse;
    sync_.alt = alt;
    changed_ = true;
  }
  const std::size_t body = wire_.open(field::kModes);
  wire_.number(field::kMouse, static_cast<std::uint32_t>(mouse));
  wire_.flag(field::kAlternateScreen, alt);
  wire_.close(body);
}

void FrameBuilder::bells() {
  const std::uint64_t bells = emu_.bells();
  if (bells == sync_.bells) return;
  wire_.number(field::kBells, static_cast<std::uint32_t>(std::min(bells - sync_.bells, kMaxFrameBells)));
  sync_.bells = bells;
  changed_ = true;
}

std::uint32_t FrameBuilder::style(const term::Cell& cell) {
  const Look look{cell.foreground, cell.background, cell.decor};
  if (look == lastLook_) return lastNumber_;  // also the default look, number 0
  lastLook_ = look;
  if (auto it = styleNumbers_.find(look); it != styleNumbers_.end()) return lastNumber_ = it->second;
  const term::Style s = emu_.style(cell);  // no decor for an id outside the table
  std::uint32_t number = 0;
  if (!s.isDefault()) {
    Wire& w = styles_;
    const std::size_t body = w.open(field::kStyles);
    color(w, field::kForeground, s.foreground);
    color(w, field::kBackground, s.background);
    color(w, field::kUnderlineColor, s.underlineColor);
    w.number(field::kFlags, s.attrs);
    w.number(field::kUnderline, static_cast<std::uint32_t>(s.underline));
    w.text(field::kLink, emu_.link(s.link));
    w.close(body);
    number = ++styleCount_;
  }
  styleNumbers_.emplace(look, number);
  return lastNumber_ = number;
}

void FrameBuilder::endRun() {
  if (!inRun_) return;
  const std::size_t body = wire_.open(field::kRuns);
  wire_.number(field::kRunStyle, runStyle_);
  wire_.text(field::kRunText, text_);
  wire_.flag(field::kRunWide, runWide_);
  wire_.close(body);
  text_.clear();
  inRun_ = false;
}

// Adds the text of cell x, an ASCII cell of the current run, and of the
// cells after it of the same look and flags in ASCII, the bulk of most
// output, to the run; the first cell past them.
std::size_t FrameBuilder::asciiStretch(const term::Cell* cells, std::size_t x, std::size_t end) {
  const CellWords first = wordsOf(cells[x]);
  const std::size_t at = text_.size();
  text_.resize(at + (end - x));
  char* p = text_.data() + at;
  std::size_t y = x;
  for (; y < end; ++y) {
    const CellWords w = wordsOf(cells[y]);
    const auto ch = static_cast<std::uint32_t>(w.low);
    if (w.high != first.high || (w.low ^ first.low) >> 32 != 0 || ch >= 0x80) break;
    *p++ = ch == 0 ? ' ' : static_cast<char>(ch);
  }
  text_.resize(at + (y - x));
  return y;
}

// A line's first run, when it starts with plain ASCII: nearly every line of
// a plain `cat` is that one run, and its text is written straight into the
// frame rather than gathered first. Where a cell that is not plain ASCII of
// the same look ends the stretch, the text so far becomes the current run,
// for line() to go on with. The first cell it did not take.
std::size_t FrameBuilder::plainLine(const term::Cell* cells, std::size_t end) {
  if (end == 0 || cells[0].flags != 0 || static_cast<std::uint32_t>(cells[0].ch) >= 0x80) return 0;
  const CellWords first = wordsOf(cells[0]);
  const std::uint32_t style = this->style(cells[0]);
  const std::size_t before = wire_.size();
  const std::size_t run = wire_.open(field::kRuns);
  wire_.number(field::kRunStyle, style);
  char* p = wire_.textRoom(field::kRunText, end);
  for (std::size_t x = 0; x < end; ++x) {
    const CellWords w = wordsOf(cells[x]);
    const auto ch = static_cast<std::uint32_t>(w.low);
    if (w.high != first.high || (w.low ^ first.low) >> 32 != 0 || ch >= 0x80) {
      text_.assign(p, x);
      wire_.cut(before);
      inRun_ = true;
      runStyle_ = style;
      runWide_ = false;
      return x;
    }
    p[x] = ch == 0 ? ' ' : static_cast<char>(ch);
  }
  wire_.wrote(end);
  wire_.close(run);
  return end;
}

// Cells become runs of one style and one width; a cluster cell is a run of
// its own, the tail of a wide pair is implied, trailing zero cells are left
// out. A run's text is gathered in a buffer the builder keeps. Most output
// is stretches of plain ASCII cells of one look, which take the short way.
void FrameBuilder::line(const term::Line& l, int number) {
  const std::size_t body = wire_.open(number);
  std::size_t end = l.cells.size();
  while (end > 0 && l.cells[end - 1].isZero()) --end;

  const term::Cell* cells = l.cells.data();
  bool afterWide = false;
  for (std::size_t x = plainLine(cells, end); x < end; ++x) {
    const term::Cell& cell = cells[x];
    if ((cell.flags & term::kCellWideTail) && afterWide) {
      afterWide = false;
      continue;
    }
    const bool wide = cell.flags & term::kCellWide;
    afterWide = wide;
    const std::uint32_t style = this->style(cell);
    if (cell.flags & term::kCellCluster) {
      endRun();
      const std::size_t run = wire_.open(field::kRuns);
      wire_.number(field::kRunStyle, style);
      wire_.text(field::kRunText, emu_.cluster(static_cast<std::uint32_t>(cell.ch)));
      wire_.flag(field::kRunWide, wide);
      wire_.flag(field::kRunCluster, true);
      wire_.close(run);
      continue;
    }
    if (!inRun_ || runStyle_ != style || runWide_ != wide) {
      endRun();
      inRun_ = true;
      runStyle_ = style;
      runWide_ = wide;
    }
    if (static_cast<std::uint32_t>(cell.ch) >= 0x80) {
      appendUtf8(text_, static_cast<char32_t>(cell.ch));
      continue;
    }
    if (wide) {
      text_.push_back(cell.ch == 0 ? ' ' : static_cast<char>(cell.ch));
      continue;
    }
    x = asciiStretch(cells, x, end) - 1;
  }
  endRun();
  lineEnd(l.wrapped, l.mark.get());
  wire_.close(body);
}

void FrameBuilder::lineEnd(bool wrapped, const term::Mark* mark) {
  wire_.flag(field::kWrapped, wrapped);
  if (mark != nullptr) putMark(wire_, *mark);
}

// The runs of a line of plain ASCII and blanks, as line() makes them of its
// cells: runs of one style, a blank as a space, trailing zero cells left
// out. Only a last run in the default look can end in zero cells, since
// neighbouring runs differ in look. Each run's text is written straight into
// the frame unless the next run may join it (the same style number).
void FrameBuilder::plainLine(term::PlainLine& l, int number) {
  const std::size_t body = wire_.open(number);
  std::vector<term::PlainRun>& runs = l.runs;
  if (!runs.empty() && runs.back().look.isZero()) {
    std::string_view& t = runs.back().text;
    t.remove_suffix(t.size() - (t.find_last_not_of('\0') + 1));
    if (t.empty()) runs.pop_back();
  }
  auto copy = [](char* to, std::string_view from) {
    for (std::size_t i = 0; i < from.size(); ++i) to[i] = from[i] == 0 ? ' ' : from[i];
  };
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const std::uint32_t style = this->style(runs[k].look);
    const std::string_view text = runs[k].text;
    if (inRun_ && runStyle_ == style) {
      const std::size_t at = text_.size();
      text_.resize(at + text.size());
      copy(text_.data() + at, text);
      continue;
    }
    endRun();
    if (k + 1 < runs.size() && this->style(runs[k + 1].look) == style) {
      inRun_ = true;
      runStyle_ = style;
      runWide_ = false;
      text_.resize(text.size());
      copy(text_.data(), text);
      continue;
    }
    const std::size_t run = wire_.open(field::kRuns);
    wire_.number(field::kRunStyle, style);
    copy(wire_.textRoom(field::kRunText, text.size()), text);
    wire_.wrote(text.size());
    wire_.close(run);
  }
  endRun();
  lineEnd(l.wrapped, l.mark.get());
  wire_.close(body);
}

}  // namespace

EncodedFrame::EncodedFrame(std::string_view bytes) { storage_ += bytes; }

EncodedFrame EncodedFrame::of(const v1::TerminalFrame& frame) {
  v1::TerminalFrame unstamped = frame;
  unstamped.clear_terminal_id();
  unstamped.clear_seq();
  return EncodedFrame(unstamped.SerializeAsString());
}

EncodedFrame::~EncodedFrame() { FrameStorage::keep(std::move(storage_)); }

std::string_view EncodedFrame::withHeader(std::string_view header) {
  if (header.size() > std::min(kMaxHeader, start_) || storage_.size() < kHeadroom) return {};
  const std::size_t at = start_ - header.size();
  storage_.replace(at, header.size(), header);
  return std::string_view(storage_).substr(at);
}

// The generated encoder writes the terminal id and the sequence number
// before every field of the builder's, and readers that compare encodings
// expect those bytes.
void EncodedFrame::stamp(std::uint64_t terminalId, std::uint64_t seq) {
  if (storage_.size() < kHeadroom) return;  // moved from
  Wire w;
  w.number(field::kTerminalId, terminalId);
  w.number(field::kSeq, seq);
  start_ = kHeadroom - w.view().size();
  storage_.replace(start_, w.view().size(), w.view());
}

v1::TerminalFrame EncodedFrame::decode() const {
  v1::TerminalFrame frame;
  const std::string_view b = bytes();
  if (!frame.ParseFromArray(b.data(), static_cast<int>(b.size()))) frame.Clear();
  return frame;
}

BuiltFrame buildFrame(const term::Terminal& emu, Sync& sync) { return FrameBuilder(emu, sync).build(); }

}  // namespace norvo::termhost
