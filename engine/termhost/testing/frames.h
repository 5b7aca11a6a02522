// Tests only: support for the frame and pacer tests.
//
// - ManualClock, a pacer clock that moves only when told;
// - ReferenceApplier, a reader that applies frames the way the app does. It
//   is written from the frame protocol alone (the apply order, the meaning of
//   each field), never from the builder, and compares its copy with the
//   emulator's own screen and history;
// - Workload, random program output for an emulator, one op per table row.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/term/terminal.h"
#include "engine/termhost/pacer.h"
#include "terminal/v1/terminal.pb.h"

namespace norvo::termhost::testutil {

namespace v1 = ::terminal::v1;

// Fires due timers in deadline order on the caller's thread. It starts at the
// clock's zero time on purpose: a pacer must not take "no frame yet" for "a
// frame at time zero".
class ManualClock final : public PacerClock {
 public:
  base::Clock::time_point now() override { return now_; }

  std::unique_ptr<Timer> after(base::Clock::duration delay, std::function<void()> fn) override {
    const std::uint64_t id = ++lastId_;
    pending_.emplace(id, Entry{now_ + delay, std::move(fn)});
    return std::make_unique<Handle>(this, id);
  }

  void advance(base::Clock::duration d) {
    const base::Clock::time_point end = now_ + d;
    for (;;) {
      auto due = pending_.end();
      for (auto it = pending_.begin(); it != pending_.end(); ++it)
        if (it->second.when <= end && (due == pending_.end() || it->second.when < due->second.when)) due = it;
      if (due == pending_.end()) break;
      now_ = due->second.when;
      std::function<void()> fn = std::move(due->second.fn);
      pending_.erase(due);
      fn();
    }
    now_ = end;
  }

  std::size_t pendingTimers() const { return pending_.size(); }

 private:
  struct Entry {
    base::Clock::time_point when;
    std::function<void()> fn;
  };
  class Handle final : public Timer {
   public:
    Handle(ManualClock* clock, std::uint64_t id) : clock_(clock), id_(id) {}
    ~Handle() override { clock_->pending_.erase(id_); }

   private:
    ManualClock* clock_;
    std::uint64_t id_;
  };

  base::Clock::time_point now_{};
  std::uint64_t lastId_ = 0;
  std::map<std::uint64_t, Entry> pending_;
};

// A style as the app holds it: the look, and the link's target as text.
struct CopyStyle {
  term::Style look;  // its link id is always 0
  std::string link;
  bool isDefault() const { return look.isDefault() && link.empty(); }
  bool operator==(const CopyStyle&) const = default;
};

// One cell as the app holds it; the second column of a wide cell is implied.
struct CopyCell {
  std::string text;  // one character, or a whole cluster
  CopyStyle style;
  bool wide = false;
  bool cluster = false;
  bool operator==(const CopyCell&) const = default;
};

struct CopyLine {
  std::vector<CopyCell> cells;
  bool wrapped = false;
  std::optional<term::Mark> mark;
  bool operator==(const CopyLine&) const = default;
};

inline std::string describe(const CopyLine& line) {
  std::string out = "\"";
  for (const CopyCell& c : line.cells) {
    out += c.text;
    if (c.wide) out += "(w)";
    if (!c.style.isDefault()) out += "(s)";
  }
  out += "\"";
  if (line.wrapped) out += " wrapped";
  if (line.mark) out += " marked";
  return out;
}

// The app's view of an emulator line: tails of wide pairs implied, trailing
// blank cells (no character, default style, no flags) not sent, durations in
// whole milliseconds.
inline CopyLine copyOf(const term::Terminal& emu, const term::Line& line) {
  CopyLine out;
  out.wrapped = line.wrapped;
  if (line.mark) {
    out.mark = *line.mark;
    if (out.mark->end) {
      out.mark->end->duration = std::chrono::duration_cast<std::chrono::milliseconds>(out.mark->end->duration);
      out.mark->end->exitCode = static_cast<std::int32_t>(out.mark->end->exitCode);
    }
  }
  std::size_t end = line.cells.size();
  while (end > 0 && line.cells[end - 1].isZero()) --end;
  out.cells.reserve(end);
  bool afterWide = false;
  for (std::size_t x = 0; x < end; ++x) {
    const term::Cell& cell = line.cells[x];
    if ((cell.flags & term::kCellWideTail) && afterWide) {
      afterWide = false;
      continue;
    }
    afterWide = cell.flags & term::kCellWide;
    std::string text = emu.cellText(cell);
    CopyStyle style{emu.style(cell), emu.link(emu.decor(cell.decor).link)};
    style.look.link = 0;
    out.cells.push_back({text.empty() && !(cell.flags & term::kCellCluster) ? " " : text, std::move(style),
                         bool(cell.flags & term::kCellWide), bool(cell.flags & term::kCellCluster)});
  }
  return out;
}

// Calls f with each character of UTF-8 text, as a text of its own.
template <class F>
void eachCharacter(const std::string& text, F&& f) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    n = std::min(n, text.size() - i);
    f(text.substr(i, n));
    i += n;
  }
}

inline term::Color colorOf(const v1::TerminalColor& c) {
  switch (c.kind_case()) {
    case v1::TerminalColor::kIndex:
      return term::kColorIndexed | (c.index() & 0xFF);
    case v1::TerminalColor::kRgb:
      return term::kColorRGB | (c.rgb() & 0xFFFFFF);
    case v1::TerminalColor::KIND_NOT_SET:
      break;
  }
  return term::kDefaultColor;
}

inline CopyStyle styleOf(const v1::TerminalStyle& s) {
  CopyStyle out;
  if (s.has_foreground()) out.look.foreground = colorOf(s.foreground());
  if (s.has_background()) out.look.background = colorOf(s.background());
  if (s.has_underline_color()) out.look.underlineColor = colorOf(s.underline_color());
  out.look.attrs = static_cast<term::Attr>(s.flags());
  out.look.underline = static_cast<term::Underline>(s.underline());
  out.link = s.link();
  return out;
}

inline term::Mark markOf(const v1::TerminalMark& m) {
  term::Mark out;
  out.prompt = m.prompt();
  out.output = m.output();
  out.outputColumn = m.output_column();
  out.command = m.command();
  out.directory = m.directory();
  if (m.has_end()) {
    term::CommandEnd end;
    end.column = m.end().column();
    end.hasExitCode = m.end().has_exit_code();
    end.exitCode = m.end().exit_code();
    end.hasDuration = m.end().has_duration_ms();
    end.duration = std::chrono::milliseconds(m.end().duration_ms());
    out.end = end;
  }
  return out;
}

// Keeps a copy of one terminal from its frames, applying each in the order
// the protocol gives, and checks the rules a frame must keep.
class ReferenceApplier {
 public:
  ::testing::AssertionResult apply(const v1::TerminalFrame& f) {
    // 1. Sequence.
    if (f.start_over()) {
      if (f.seq() != 1) return ::testing::AssertionFailure() << "start-over frame with seq " << f.seq();
    } else if (!started_) {
      return ::testing::AssertionFailure() << "first frame is not a start-over";
    } else if (f.seq() != seq_ + 1) {
      return ::testing::AssertionFailure() << "frame " << f.seq() << " after " << seq_;
    }
    seq_ = f.seq();
    ++frames;

    std::vector<CopyStyle> styles;
    for (const v1::TerminalStyle& s : f.styles()) {
      CopyStyle style = styleOf(s);
      if (style.isDefault()) return ::testing::AssertionFailure() << "the default style was sent";
      if (std::find(styles.begin(), styles.end(), style) != styles.end())
        return ::testing::AssertionFailure() << "a style was sent twice";
      styles.push_back(std::move(style));
    }
    std::vector<bool> used(styles.size());
    std::string error;
    auto lineOf = [&](const v1::TerminalLine& l) {
      CopyLine out;
      out.cells.reserve(cols);
      out.wrapped = l.wrapped();
      if (l.has_mark()) out.mark = markOf(l.mark());
      for (const v1::TerminalRun& run : l.runs()) {
        CopyStyle style;
        if (run.style() > styles.size()) {
          error = "a run refers to style " + std::to_string(run.style());
        } else if (run.style() > 0) {
          style = styles[run.style() - 1];
          used[run.style() - 1] = true;
        }
        if (run.text().empty() && !run.cluster()) error = "a run without text";
        if (run.cluster()) {
          out.cells.push_back({run.text(), style, run.wide(), true});
          continue;
        }
        eachCharacter(run.text(), [&](std::string c) { out.cells.push_back({std::move(c), style, run.wide(), false}); });
      }
      return out;
    };

    // 2. Start-over.
    if (f.start_over()) {
      started_ = true;
      screen.clear();
      history.clear();
      cols = rows = 0;
      historyLimit = f.history_limit();
      bells = 0;
    } else if (f.history_limit() != 0) {
      return ::testing::AssertionFailure() << "history_limit outside a start-over frame";
    }
    // 3. History cleared.
    if (f.history_cleared()) history.clear();
    // 4. Size.
    if (f.columns() != cols || f.rows() != rows) {
      cols = f.columns();
      rows = f.rows();
      screen.assign(rows, CopyLine{});
    }
    // 5. Scrolled.
    const std::uint64_t up = std::min<std::uint64_t>(f.scrolled(), rows);
    screen.erase(screen.begin(), screen.begin() + static_cast<std::ptrdiff_t>(up));
    screen.resize(rows);
    // 6. and 7. History, trimmed to the limit at the oldest end.
    if (static_cast<std::uint64_t>(f.history_append_size()) > f.scrolled())
      return ::testing::AssertionFailure() << "more lines appended than scrolled";
    for (const v1::TerminalLine& l : f.history_append()) history.push_back(lineOf(l));
    const std::uint64_t prependLimit = f.start_over() ? 200 : 1000;
    if (static_cast<std::uint64_t>(f.history_prepend_size()) > prependLimit)
      return ::testing::AssertionFailure() << f.history_prepend_size() << " lines prepended";
    for (auto it = f.history_prepend().rbegin(); it != f.history_prepend().rend(); ++it)
      history.push_front(lineOf(*it));
    while (history.size() > historyLimit) history.pop_front();
    // 8. Changed rows.
    for (const v1::TerminalRow& row : f.changed_rows()) {
      if (row.index() >= rows) return ::testing::AssertionFailure() << "row " << row.index() << " of " << rows;
      screen[row.index()] = lineOf(row.line());
    }
    if (!error.empty()) return ::testing::AssertionFailure() << error;
    if (std::find(used.begin(), used.end(), false) != used.end())
      return ::testing::AssertionFailure() << "a style was sent that no run uses";
    // 9. Cursor, modes, bells.
    if (!f.has_cursor() || !f.has_modes()) return ::testing::AssertionFailure() << "cursor or modes missing";
    cursor.column = f.cursor().column();
    cursor.row = f.cursor().row();
    cursor.hidden = f.cursor().hidden();
    cursor.blink = f.cursor().blink();
    switch (f.cursor().shape()) {
      case v1::TERMINAL_CURSOR_SHAPE_BLOCK:
        cursor.shape = term::kCursorBlock;
        break;
      case v1::TERMINAL_CURSOR_SHAPE_UNDERLINE:
        cursor.shape = term::kCursorUnderline;
        break;
      case v1::TERMINAL_CURSOR_SHAPE_BAR:
        cursor.shape = term::kCursorBar;
        break;
      default:
        return ::testing::AssertionFailure() << "cursor shape " << f.cursor().shape();
    }
    mouse = static_cast<term::MouseTracking>(f.modes().mouse());
    alt = f.modes().alternate_screen();
    if (f.bells() > 1000) return ::testing::AssertionFailure() << f.bells() << " bells";
    bells += f.bells();
    return ::testing::AssertionSuccess();
  }

  // Whether the copy shows what the emulator shows: size, every screen row,
  // cursor and modes, and a history that is the emulator's newest lines.
  // With `complete` (no older history is due) it must be all of them; with
  // `deep`, every history line is compared, else only the newest few.
  ::testing::AssertionResult matches(const term::Terminal& emu, bool complete, bool deep = true) const {
    if (cols != emu.columns() || rows != emu.rows())
      return ::testing::AssertionFailure() << "size " << cols << "x" << rows << ", emulator " << emu.columns() << "x"
                                           << emu.rows();
    for (std::int64_t r = 0; r < emu.rows(); ++r) {
      CopyLine want = copyOf(emu, emu.line(r));
      if (screen[static_cast<std::size_t>(r)] != want)
        return ::testing::AssertionFailure() << "row " << r << ": " << describe(screen[static_cast<std::size_t>(r)])
                                             << ", emulator " << describe(want);
    }
    if (cursor != emu.cursor()) return ::testing::AssertionFailure() << "cursor differs";
    if (mouse != emu.mouse() || alt != emu.altScreen()) return ::testing::AssertionFailure() << "modes differ";
    const auto have = static_cast<std::int64_t>(history.size());
    const std::int64_t len = emu.historyLen();
    if (have > len || (complete && have != len))
      return ::testing::AssertionFailure() << "history of " << have << " lines, emulator " << len;
    const std::int64_t from = deep ? 0 : std::max<std::int64_t>(have - 8, 0);
    for (std::int64_t i = from; i < have; ++i) {
      CopyLine want = copyOf(emu, emu.historyLine(len - have + i));
      if (history[static_cast<std::size_t>(i)] != want)
        return ::testing::AssertionFailure() << "history line " << i << " of " << have << ": "
                                             << describe(history[static_cast<std::size_t>(i)]) << ", emulator "
                                             << describe(want);
    }
    return ::testing::AssertionSuccess();
  }

  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  std::vector<CopyLine> screen;
  std::deque<CopyLine> history;
  std::uint64_t historyLimit = 0;
  term::Cursor cursor;
  term::MouseTracking mouse = term::kMouseNone;
  bool alt = false;
  std::uint64_t bells = 0;  // since the last start-over
  std::uint64_t frames = 0;

 private:
  bool started_ = false;
  std::uint64_t seq_ = 0;
};

// Random program output. Each op is a row of the table in ops(): a name, a
// weight and what it does to the emulator. Ops whose sequences the emulator
// does not know yet leave it unchanged, and start to count once it does; a
// new feature is one more row.
class Workload {
 public:
  Workload(term::Terminal& emu, std::uint64_t seed) : emu_(emu), rng_(seed) {}

  // Runs one op chosen by weight; returns its name.
  const char* step() {
    const std::vector<Op>& table = ops();
    int total = 0;
    for (const Op& op : table) total += op.weight;
    int pick = pickIn(0, total - 1);
    for (const Op& op : table) {
      if (pick < op.weight) {
        op.run(*this);
        return op.name;
      }
      pick -= op.weight;
    }
    return "";
  }

  int pickIn(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(int percent) { return pickIn(0, 99) < percent; }
  void out(const std::string& bytes) { emu_.write(bytes); }

  // Text of `cells` columns or so: words, wide characters, clusters, emoji.
  std::string text(int cells) {
    static const char* const pieces[] = {"\xE4\xB8\x80",          // U+4E00, wide
                                         "\xE7\x95\x8C",          // U+754C, wide
                                         "e\xCC\x81",             // e and a combining acute: a cluster
                                         "\xF0\x9F\x98\x80",      // U+1F600, wide emoji
                                         "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB",  // ZWJ sequence
                                         "\xC3\xA9",              // U+00E9
                                         "\xFF",                  // invalid: U+FFFD
                                         " "};
    std::string s;
    for (int i = 0; i < cells; ++i) {
      if (chance(85))
        s.push_back(static_cast<char>(pickIn('!', '~')));
      else
        s += pieces[pickIn(0, std::size(pieces) - 1)];
    }
    return s;
  }

  std::string csi(const std::string& body) { return "\x1b[" + body; }
  std::string osc(const std::string& body) { return "\x1b]" + body + "\x1b\\"; }

 private:
  struct Op {
    const char* name;
    int weight;
    std::function<void(Workload&)> run;
  };

  static const std::vector<Op>& ops() {
    static const std::vector<Op> table = {
        {"text", 30, [](Workload& w) { w.out(w.text(w.pickIn(1, 2 * static_cast<int>(w.emu_.columns())))); }},
        {"newlines", 15, [](Workload& w) {
           for (int i = w.pickIn(1, 4); i > 0; --i) w.out(w.chance(70) ? "\r\n" : "\n");
         }},
        {"burst", 3, [](Workload& w) {
           for (int i = w.pickIn(20, 300); i > 0; --i) w.out(w.text(w.pickIn(0, 30)) + "\r\n");
         }},
        {"controls", 5, [](Workload& w) {
           static const char* const c[] = {"\b", "\r", "\t", "\x0b", "\x0c", "\x0e", "\x0f"};
           w.out(c[w.pickIn(0, std::size(c) - 1)]);
         }},
        {"cursor", 8, [](Workload& w) {
           static const char f[] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'd'};
           if (w.chance(50))
             w.out(w.csi(std::to_string(w.pickIn(1, static_cast<int>(w.emu_.rows()) + 2)) + ";" +
                         std::to_string(w.pickIn(1, static_cast<int>(w.emu_.columns()) + 2)) + "H"));
           else
             w.out(w.csi(std::to_string(w.pickIn(0, 12)) + f[w.pickIn(0, std::size(f) - 1)]));
         }},
        {"sgr", 10, [](Workload& w) {
           static const char* const s[] = {"0", "1", "2", "3", "4", "4:3", "5", "7", "8", "9", "53", "22", "24",
                                           "31", "42", "97", "38;5;200", "48;5;17", "38;2;10;200;30",
                                           "48;2;1;2;3", "58;5;9", "58;2;4;5;6", "39", "49", "59"};
           std::string p = s[w.pickIn(0, std::size(s) - 1)];
           if (w.chance(30)) p += std::string(";") + s[w.pickIn(0, std::size(s) - 1)];
           w.out(w.csi(p + "m"));
         }},
        {"link", 2, [](Workload& w) {
           w.out(w.osc(w.chance(50) ? "8;;https://example.com/" + std::to_string(w.pickIn(0, 9)) : "8;;"));
         }},
        {"erase", 6, [](Workload& w) {
           static const char* const e[] = {"J", "0J", "1J", "2J", "K", "1K", "2K", "5X", "X"};
           w.out(w.csi(e[w.pickIn(0, std::size(e) - 1)]));
         }},
        {"clear history", 1, [](Workload& w) { w.out(w.csi("3J")); }},
        {"scroll", 4, [](Workload& w) { w.out(w.csi(std::to_string(w.pickIn(1, 8)) + (w.chance(60) ? "S" : "T"))); }},
        {"insert delete", 4, [](Workload& w) {
           static const char f[] = {'L', 'M', '@', 'P'};
           w.out(w.csi(std::to_string(w.pickIn(1, 5)) + f[w.pickIn(0, 3)]));
         }},
        {"region", 3, [](Workload& w) {
           const int rows = static_cast<int>(w.emu_.rows());
           const int top = w.pickIn(1, rows), bottom = w.pickIn(top, rows);
           w.out(w.csi(std::to_string(top) + ";" + std::to_string(bottom) + "r"));
           for (int i = w.pickIn(1, 6); i > 0; --i) w.out(w.chance(70) ? fmt::format("\n{}", w.text(3)) : "\x1bM");
           if (w.chance(70)) w.out(w.csi("r"));
         }},
        {"index", 3, [](Workload& w) {
           static const char* const e[] = {"\x1bM", "\x1b" "D", "\x1b" "E"};
           w.out(e[w.pickIn(0, 2)]);
         }},
        {"alternate screen", 2, [](Workload& w) {
           static const char* const m[] = {"?1049h", "?1049l", "?47h", "?47l", "?1047h", "?1047l"};
           w.out(w.csi(m[w.pickIn(0, std::size(m) - 1)]));
         }},
        {"resize", 2, [](Workload& w) { w.emu_.resize(w.pickIn(1, 120), w.pickIn(1, 40)); }},
        {"bells", 3, [](Workload& w) { w.out(std::string(static_cast<std::size_t>(w.pickIn(1, 5)), '\a')); }},
        {"cursor look", 2, [](Workload& w) {
           static const char* const m[] = {"0 q", "1 q", "2 q", "3 q", "4 q", "5 q", "6 q", "?25l", "?25h", "?12h",
                                           "?12l"};
           w.out(w.csi(m[w.pickIn(0, std::size(m) - 1)]));
         }},
        {"mouse", 1, [](Workload& w) {
           static const char* const m[] = {"?9h", "?1000h", "?1002h", "?1003h", "?1000l", "?1003l"};
           w.out(w.csi(m[w.pickIn(0, std::size(m) - 1)]));
         }},
        {"marks", 3, [](Workload& w) {
           static const char* const m[] = {"133;A", "133;B", "133;C", "133;D;0", "133;D;2", "133;D", "133;C;cmdline=ls"};
           w.out(w.osc(m[w.pickIn(0, std::size(m) - 1)]));
         }},
        {"synchronized output", 1, [](Workload& w) { w.out(w.csi(w.chance(50) ? "?2026h" : "?2026l")); }},
        {"alignment", 1, [](Workload& w) { w.out("\x1b#8"); }},
        {"reset", 1, [](Workload& w) {
           if (w.chance(30)) w.out("\x1b" "c");
         }},
    };
    return table;
  }

  term::Terminal& emu_;
  std::mt19937_64 rng_;
};

}  // namespace norvo::termhost::testutil
