#include "engine/termhost/frame.h"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace norvo::termhost {
namespace {

namespace v1 = ::terminal::v1;

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c >= 0xD800 && c < 0xE000) {
    out.append("\xEF\xBF\xBD");  // a surrogate is not a character: U+FFFD
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x110000) {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.append("\xEF\xBF\xBD");  // not a code point: U+FFFD
  }
}

// Nothing for the default colour, which the message leaves out.
std::optional<v1::TerminalColor> color(std::uint32_t value) {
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

// Lives for one frame: the styles this frame's runs refer to.
class FrameBuilder {
 public:
  FrameBuilder(const term::Terminal& emu, v1::TerminalFrame& frame) : emu_(emu), frame_(frame) {}

  void line(const term::Line* line, v1::TerminalLine* out);
  std::uint32_t style(std::uint32_t id);

 private:
  const term::Terminal& emu_;
  v1::TerminalFrame& frame_;
  std::unordered_map<std::uint32_t, std::uint32_t> numbers_;
};

std::uint32_t FrameBuilder::style(std::uint32_t id) {
  if (id == 0) return 0;
  if (auto it = numbers_.find(id); it != numbers_.end()) return it->second;
  const term::Style& s = emu_.style(id);  // the default style for an id outside the table
  std::uint32_t number = 0;
  if (!s.isDefault()) {
    v1::TerminalStyle* ts = frame_.add_styles();
    if (auto c = color(s.foreground)) *ts->mutable_foreground() = *c;
    if (auto c = color(s.background)) *ts->mutable_background() = *c;
    if (auto c = color(s.underlineColor)) *ts->mutable_underline_color() = *c;
    ts->set_flags(s.attrs);
    ts->set_underline(static_cast<v1::TerminalUnderline>(s.underline));
    if (!s.link.empty()) ts->set_link(s.link);
    number = static_cast<std::uint32_t>(frame_.styles_size());
  }
  numbers_.emplace(id, number);
  return number;
}

void putMark(const term::Mark& mark, v1::TerminalMark* out) {
  out->set_prompt(mark.prompt);
  out->set_output(mark.output);
  out->set_output_column(static_cast<std::uint32_t>(mark.outputColumn));
  out->set_command(mark.command);
  out->set_directory(mark.directory);
  if (mark.end) {
    v1::TerminalCommandEnd* end = out->mutable_end();
    end->set_column(static_cast<std::uint32_t>(mark.end->column));
    if (mark.end->hasExitCode) end->set_exit_code(static_cast<std::int32_t>(mark.end->exitCode));
    if (mark.end->hasDuration)
      end->set_duration_ms(static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(mark.end->duration).count()));
  }
}

void FrameBuilder::line(const term::Line* line, v1::TerminalLine* out) {
  if (!line) return;
  out->set_wrapped(line->wrapped);
  if (line->mark) putMark(*line->mark, out->mutable_mark());

  const std::vector<term::Cell>& cells = line->cells;
  std::size_t end = cells.size();
  while (end > 0 && cells[end - 1].ch == 0 && cells[end - 1].style == 0 && cells[end - 1].flags == 0) --end;

  v1::TerminalRun* run = nullptr;
  std::string text;
  auto endRun = [&] {
    if (run) run->set_text(std::move(text));
    text.clear();
    run = nullptr;
  };
  bool afterWide = false;
  for (std::size_t x = 0; x < end; ++x) {
    const term::Cell& cell = cells[x];
    const bool wide = cell.flags & term::kCellWide;
    if ((cell.flags & term::kCellWideTail) && afterWide) {
      afterWide = false;
      continue;
    }
    afterWide = wide;
    const std::uint32_t number = style(cell.style);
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
    else
      appendUtf8(text, static_cast<char32_t>(cell.ch));
  }
  endRun();
}

}  // namespace

BuiltFrame buildFrame(const term::Terminal& emu, Sync& sync) {
  BuiltFrame built;
  v1::TerminalFrame frame;
  FrameBuilder b(emu, frame);
  bool changed = false;

  const std::int64_t cols = emu.columns();
  const std::int64_t rows = emu.rows();
  frame.set_columns(static_cast<std::uint32_t>(cols));
  frame.set_rows(static_cast<std::uint32_t>(rows));
  const std::uint64_t scrolled = emu.scrolled();
  const std::uint64_t count = static_cast<std::uint64_t>(emu.historyLen());
  const std::uint64_t oldestAvailable = scrolled - count;
  auto historyLine = [&](std::uint64_t n, v1::TerminalLine* out) {
    b.line(&emu.historyLine(static_cast<std::int64_t>(n - oldestAvailable)), out);
  };

  // Start-over: the app holds nothing.
  bool startOver = false;
  if (!sync.started) {
    Sync fresh;
    fresh.started = true;
    fresh.scrolled = scrolled;
    fresh.oldest = scrolled;
    fresh.clears = emu.historyClears();
    fresh.seq = sync.seq;
    fresh.acked = sync.acked;
    sync = std::move(fresh);
    startOver = true;
    frame.set_start_over(true);
    frame.set_history_limit(static_cast<std::uint32_t>(std::max<std::int64_t>(emu.historyLimit(), 0)));
    changed = true;
  }

  bool cleared = false;
  if (emu.historyClears() != sync.clears) {
    sync.clears = emu.historyClears();
    frame.set_history_cleared(true);
    sync.oldest = scrolled;
    cleared = true;
    changed = true;
  }

  if (const std::uint64_t n = scrolled - sync.scrolled; n != 0) {
    frame.set_scrolled(n);
    const std::uint64_t k = std::min(n, count);
    for (std::uint64_t i = scrolled - k; i < scrolled; ++i) historyLine(i, frame.add_history_append());
    if (cleared) sync.oldest = scrolled - k;
    // Rows that only moved up keep their recorded versions and are not resent.
    const std::size_t shift = static_cast<std::size_t>(std::min<std::uint64_t>(n, sync.vers.size()));
    std::copy(sync.vers.begin() + static_cast<std::ptrdiff_t>(shift), sync.vers.end(), sync.vers.begin());
    std::fill(sync.vers.end() - static_cast<std::ptrdiff_t>(shift), sync.vers.end(), 0);
    sync.scrolled = scrolled;
    changed = true;
  }

  // Older history, newest chunk first.
  sync.oldest = std::max(sync.oldest, oldestAvailable);
  if (sync.oldest > oldestAvailable) {
    const std::uint64_t chunk = startOver ? kFirstHistoryChunk : kHistoryChunk;
    std::uint64_t first = sync.oldest > chunk ? sync.oldest - chunk : 0;
    first = std::max(first, oldestAvailable);
    for (std::uint64_t i = first; i < sync.oldest; ++i) historyLine(i, frame.add_history_prepend());
    sync.oldest = first;
    changed = true;
  }

  if (sync.cols != cols || sync.rows != rows || sync.vers.size() != static_cast<std::size_t>(rows)) {
    sync.cols = cols;
    sync.rows = rows;
    sync.vers.assign(static_cast<std::size_t>(rows), 0);
  }

  for (std::int64_t r = 0; r < rows; ++r) {
    const term::Line& line = emu.line(r);
    std::uint64_t& sent = sync.vers[static_cast<std::size_t>(r)];
    if (line.version == sent) continue;
    sent = line.version;
    v1::TerminalRow* row = frame.add_changed_rows();
    row->set_index(static_cast<std::uint32_t>(r));
    b.line(&line, row->mutable_line());
    changed = true;
  }

  const term::Cursor cursor = emu.cursor();
  if (cursor != sync.cursor) {
    sync.cursor = cursor;
    changed = true;
  }
  v1::TerminalCursor* c = frame.mutable_cursor();
  c->set_column(static_cast<std::uint32_t>(cursor.column));
  c->set_row(static_cast<std::uint32_t>(cursor.row));
  c->set_hidden(cursor.hidden);
  c->set_blink(cursor.blink);
  c->set_shape(cursorShape(cursor.shape));

  const term::MouseTracking mouse = emu.mouse();
  const bool alt = emu.altScreen();
  if (mouse != sync.mouse || alt != sync.alt) {
    sync.mouse = mouse;
    sync.alt = alt;
    changed = true;
  }
  v1::TerminalModes* m = frame.mutable_modes();
  m->set_mouse(static_cast<v1::TerminalMouseTracking>(mouse));
  m->set_alternate_screen(alt);

  if (const std::uint64_t bells = emu.bells(); bells != sync.bells) {
    frame.set_bells(static_cast<std::uint32_t>(std::min(bells - sync.bells, kMaxFrameBells)));
    sync.bells = bells;
    changed = true;
  }

  built.more = sync.oldest > oldestAvailable;
  if (changed) built.frame = std::move(frame);
  return built;
}

}  // namespace norvo::termhost
