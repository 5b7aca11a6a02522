#include "engine/termhost/frame.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <unordered_map>

#include "base/utf8.h"

namespace norvo::termhost {
namespace {

namespace v1 = ::terminal::v1;

using base::appendUtf8;

// Nothing for the default colour, which the message leaves out.
std::optional<v1::TerminalColor> color(term::Color value) {
  v1::TerminalColor c;
  switch (value & term::kColorKindMask) {
    case term::kColorIndexed:
      c.set_index(value & 0xFF);
      return c;
    case term::kColorRGB:
      c.set_rgb(value & 0xFFFFFF);
      return c;
    default:
      return std::nullopt;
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

void putMark(const term::Mark& mark, v1::TerminalMark* out) {
  out->set_prompt(mark.prompt);
  out->set_output(mark.output);
  out->set_output_column(static_cast<std::uint32_t>(mark.outputColumn));
  out->set_command(mark.command);
  out->set_directory(mark.directory);
  if (!mark.end) return;
  v1::TerminalCommandEnd* end = out->mutable_end();
  end->set_column(static_cast<std::uint32_t>(mark.end->column));
  if (mark.end->hasExitCode) end->set_exit_code(static_cast<std::int32_t>(mark.end->exitCode));
  if (mark.end->hasDuration)
    end->set_duration_ms(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(mark.end->duration).count()));
}

// Lives for one frame. The steps run in the order below: the row versions
// are shifted for scrolled lines before the rows are compared.
class FrameBuilder {
 public:
  FrameBuilder(const term::Terminal& emu, Sync& sync)
      : emu_(emu),
        sync_(sync),
        scrolled_(emu.scrolled()),
        count_(static_cast<std::uint64_t>(std::max<std::int64_t>(emu.historyLen(), 0))),
        oldestAvailable_(scrolled_ - count_) {}

  BuiltFrame build() {
    frame_.set_columns(static_cast<std::uint32_t>(emu_.columns()));
    frame_.set_rows(static_cast<std::uint32_t>(emu_.rows()));
    startOver();
    historyCleared();
    scrolled();
    olderHistory();
    size();
    rows();
    cursor();
    modes();
    bells();
    BuiltFrame built;
    built.more = sync_.oldest > oldestAvailable_;
    if (changed_) built.frame = std::move(frame_);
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

  // The history line with absolute number n, which the emulator holds.
  void historyLine(std::uint64_t n, v1::TerminalLine* out) {
    line(emu_.historyLine(static_cast<std::int64_t>(n - oldestAvailable_)), out);
  }
  void line(const term::Line& line, v1::TerminalLine* out);
  std::uint32_t style(const term::Cell& cell);

  const term::Terminal& emu_;
  Sync& sync_;
  const std::uint64_t scrolled_;
  const std::uint64_t count_;
  const std::uint64_t oldestAvailable_;
  v1::TerminalFrame frame_;
  bool changed_ = false;
  bool startOver_ = false;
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
  // The text of the run being built.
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
  frame_.set_start_over(true);
  frame_.set_history_limit(static_cast<std::uint32_t>(std::max<std::int64_t>(emu_.historyLimit(), 0)));
  startOver_ = true;
  changed_ = true;
}

void FrameBuilder::historyCleared() {
  if (emu_.historyClears() == sync_.clears) return;
  sync_.clears = emu_.historyClears();
  frame_.set_history_cleared(true);
  sync_.oldest = scrolled_;
  changed_ = true;
}

void FrameBuilder::scrolled() {
  const std::uint64_t n = scrolled_ - sync_.scrolled;
  if (n == 0) return;
  frame_.set_scrolled(n);
  const std::uint64_t k = std::min(n, count_);
  frame_.mutable_history_append()->Reserve(static_cast<int>(k));
  for (std::uint64_t i = scrolled_ - k; i < scrolled_; ++i) historyLine(i, frame_.add_history_append());
  if (frame_.history_cleared()) sync_.oldest = scrolled_ - k;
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
  for (std::uint64_t i = first; i < sync_.oldest; ++i) historyLine(i, frame_.add_history_prepend());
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
    v1::TerminalRow* row = frame_.add_changed_rows();
    row->set_index(static_cast<std::uint32_t>(r));
    line(l, row->mutable_line());
    changed_ = true;
  }
}

void FrameBuilder::cursor() {
  const term::Cursor c = emu_.cursor();
  if (c != sync_.cursor) {
    sync_.cursor = c;
    changed_ = true;
  }
  v1::TerminalCursor* out = frame_.mutable_cursor();
  out->set_column(static_cast<std::uint32_t>(c.column));
  out->set_row(static_cast<std::uint32_t>(c.row));
  out->set_hidden(c.hidden);
  out->set_blink(c.blink);
  out->set_shape(cursorShape(c.shape));
}

void FrameBuilder::modes() {
  const term::MouseTracking mouse = emu_.mouse();
  const bool alt = emu_.altScreen();
  if (mouse != sync_.mouse || alt != sync_.alt) {
    sync_.mouse = mouse;
    sync_.alt = alt;
    changed_ = true;
  }
  v1::TerminalModes* out = frame_.mutable_modes();
  out->set_mouse(static_cast<v1::TerminalMouseTracking>(mouse));
  out->set_alternate_screen(alt);
}

void FrameBuilder::bells() {
  const std::uint64_t bells = emu_.bells();
  if (bells == sync_.bells) return;
  frame_.set_bells(static_cast<std::uint32_t>(std::min(bells - sync_.bells, kMaxFrameBells)));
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
    v1::TerminalStyle* out = frame_.add_styles();
    if (auto c = color(s.foreground)) *out->mutable_foreground() = *c;
    if (auto c = color(s.background)) *out->mutable_background() = *c;
    if (auto c = color(s.underlineColor)) *out->mutable_underline_color() = *c;
    out->set_flags(s.attrs);
    out->set_underline(static_cast<v1::TerminalUnderline>(s.underline));
    out->set_link(emu_.link(s.link));
    number = static_cast<std::uint32_t>(frame_.styles_size());
  }
  styleNumbers_.emplace(look, number);
  return lastNumber_ = number;
}

// Cells become runs of one style and one width; a cluster cell is a run of
// its own, the tail of a wide pair is implied, trailing zero cells are left
// out. A run's text is gathered in a buffer the builder keeps and copied
// into the run once: output that scrolls fast sends every line that leaves
// the screen, and a text grown in place would allocate several times per line.
void FrameBuilder::line(const term::Line& l, v1::TerminalLine* out) {
  out->set_wrapped(l.wrapped);
  if (l.mark) putMark(*l.mark, out->mutable_mark());

  std::size_t end = l.cells.size();
  while (end > 0 && l.cells[end - 1].isZero()) --end;

  v1::TerminalRun* run = nullptr;
  std::string& text = text_;
  text.clear();
  auto endRun = [&] {
    if (run) run->set_text(text);
    text.clear();
    run = nullptr;
  };
  bool afterWide = false;
  for (std::size_t x = 0; x < end; ++x) {
    const term::Cell& cell = l.cells[x];
    if ((cell.flags & term::kCellWideTail) && afterWide) {
      afterWide = false;
      continue;
    }
    const bool wide = cell.flags & term::kCellWide;
    afterWide = wide;
    const std::uint32_t number = style(cell);
    if (cell.flags & term::kCellCluster) {
      endRun();
      v1::TerminalRun* c = out->add_runs();
      c->set_style(number);
      c->set_text(emu_.cluster(static_cast<std::uint32_t>(cell.ch)));
      c->set_wide(wide);
      c->set_cluster(true);
      continue;
    }
    if (!run || run->style() != number || run->wide() != wide) {
      endRun();
      run = out->add_runs();
      run->set_style(number);
      run->set_wide(wide);
    }
    if (cell.ch == 0)
      text.push_back(' ');
    else if (static_cast<std::uint32_t>(cell.ch) < 0x80)
      text.push_back(static_cast<char>(cell.ch));
    else
      appendUtf8(text, static_cast<char32_t>(cell.ch));
  }
  endRun();
}

}  // namespace

BuiltFrame buildFrame(const term::Terminal& emu, Sync& sync) { return FrameBuilder(emu, sync).build(); }

}  // namespace norvo::termhost
