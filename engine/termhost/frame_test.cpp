/*
 * Writes text and escape sequences to an emulator, builds frames from it and checks the decoded
 * messages field by field. Every buildFrame call records what it sent in the Sync record passed to
 * it, so the number and order of calls matter: an extra one uses up changes that a later check
 * expects. A build on a fresh Sync gives a start-over frame, so tests about later changes build
 * one first to set the baseline. The small helpers below make emulator options, feed numbered
 * lines and reduce decoded messages to values that compare easily.
 */
#include "engine/termhost/frame.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "engine/termhost/testing/frames.h"

namespace norvo::termhost {
namespace {

using terminal::v1::TerminalFrame;
using terminal::v1::TerminalLine;

// A history limit of 0 selects the emulator's default, which the first test sees as 10000 lines;
// -1 keeps no history at all.
term::Options size(std::int64_t cols, std::int64_t rows, std::int64_t historyLimit = 0) {
  term::Options o;
  o.columns = cols;
  o.rows = rows;
  o.historyLimit = historyLimit;
  return o;
}

// Joins the runs, so styles, widths and run boundaries are lost; tests that care about those look
// at the runs themselves.
std::string text(const TerminalLine& line) {
  std::string s;
  for (const auto& run : line.runs()) s += run.text();
  return s;
}

// Keeps the order of the frame, so comparing with a list checks the order of the rows as well as
// which were sent.
std::vector<std::uint32_t> rowIndexes(const TerminalFrame& f) {
  std::vector<std::uint32_t> out;
  for (const auto& row : f.changed_rows()) out.push_back(row.index());
  return out;
}

// Writes `count` lines "L<n>", each ended by CR LF.
void lines(term::Terminal& emu, int count, int from = 0) {
  // The last CR LF leaves the cursor on an empty line. From the top of a blank screen of r rows,
  // `count` lines therefore push count - (r - 1) lines into the history: 10 lines on 3 rows push
  // 8.
  for (int i = from; i < from + count; ++i) emu.write(fmt::format("L{}\r\n", i));
}

// With 5000 history lines, the start-over frame takes the newest 200 (L4800 to L4999), and five
// later frames carry the other 4800 from newest to oldest. Each chunk is itself in ascending
// order, so its first line is the oldest in it.
TEST(FrameBuilder, StartOverSendsTheNewestHistoryThenOlderChunks) {
  term::Terminal emu(size(80, 24));
  lines(emu, 5023);  // the first 23 line feeds only move the cursor down
  ASSERT_EQ(emu.historyLen(), 5000);
  emu.write("\x07\x07\x07");
  Sync sync;

  BuiltFrame first = buildFrame(emu, sync);
  ASSERT_TRUE(first.frame);
  const TerminalFrame f = first.frame->decode();
  EXPECT_TRUE(f.start_over());
  EXPECT_EQ(f.history_limit(), 10000u);
  EXPECT_EQ(f.columns(), 80u);
  EXPECT_EQ(f.rows(), 24u);
  // A start-over makes the reader drop everything, so there is no screen to move up, and the
  // history comes as prepended lines rather than appended ones.
  EXPECT_EQ(f.scrolled(), 0u);
  EXPECT_EQ(f.history_append_size(), 0);
  ASSERT_EQ(f.history_prepend_size(), 200);
  EXPECT_EQ(text(f.history_prepend(0)), "L4800");
  EXPECT_EQ(text(f.history_prepend(199)), "L4999");
  EXPECT_EQ(f.changed_rows_size(), 24);
  EXPECT_EQ(text(f.changed_rows(0).line()), "L5000");
  EXPECT_TRUE(f.has_cursor());
  EXPECT_EQ(f.cursor().row(), 23u);
  EXPECT_EQ(f.cursor().shape(), terminal::v1::TERMINAL_CURSOR_SHAPE_BLOCK);
  EXPECT_TRUE(f.has_modes());
  EXPECT_EQ(f.bells(), 3u) << "a start-over reports the bells counted so far";
  EXPECT_TRUE(first.more);

  const int chunks[] = {1000, 1000, 1000, 1000, 800};
  // Number of the oldest line received so far. Taking off each chunk's size gives the first line
  // of that chunk: 3800, 2800, 1800, 800, then 0.
  int next = 4800;
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    BuiltFrame b = buildFrame(emu, sync);
    ASSERT_TRUE(b.frame);
    const TerminalFrame f = b.frame->decode();
    EXPECT_FALSE(f.start_over());
    ASSERT_EQ(f.history_prepend_size(), chunks[i]);
    next -= chunks[i];
    EXPECT_EQ(text(f.history_prepend(0)), "L" + std::to_string(next));
    EXPECT_EQ(f.changed_rows_size(), 0);
    // The fifth chunk reaches L0, so it is the first frame to report that nothing older is due.
    EXPECT_EQ(b.more, i < 4);
  }
  EXPECT_FALSE(buildFrame(emu, sync).frame);
}

// The reader moves its own rows up by `scrolled`, so rows that only changed place must not be sent
// again. The scroll count covers lines the history did not keep: with a limit of 2, R0 is already
// evicted when the frame is built, so three rows scroll but only R1 and R2 are appended.
TEST(FrameBuilder, ScrolledRowsAreNotResent) {
  struct Case {
    const char* name;
    std::int64_t historyLimit;
    std::vector<std::string> appended;
  };
  const Case cases[] = {
      {"history kept", 0, {"R0", "R1", "R2"}},
      {"no history", -1, {}},
      {"history smaller than the scroll", 2, {"R1", "R2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    term::Terminal emu(size(20, 10, c.historyLimit));
    // CR LF goes before each row except the first, so R9 ends on the bottom row and nothing has
    // scrolled when the baseline frame is built.
    for (int r = 0; r < 10; ++r) emu.write((r ? "\r\nR" : "R") + std::to_string(r));
    Sync sync;
    ASSERT_TRUE(buildFrame(emu, sync).frame);

    emu.write("\r\nX\r\nY\r\nZ");
    BuiltFrame b = buildFrame(emu, sync);
    ASSERT_TRUE(b.frame);
    const TerminalFrame f = b.frame->decode();
    EXPECT_EQ(f.scrolled(), 3u);
    std::vector<std::string> appended;
    for (const auto& l : f.history_append()) appended.push_back(text(l));
    EXPECT_EQ(appended, c.appended);
    // After the move, rows 0 to 6 already show R3 to R9 in the reader's copy; only the three rows
    // that came in at the bottom are new.
    EXPECT_EQ(rowIndexes(f), (std::vector<std::uint32_t>{7, 8, 9}));
    EXPECT_EQ(text(f.changed_rows(0).line()), "X");
    EXPECT_FALSE(b.more);
    EXPECT_FALSE(b.flood) << "three of ten rows scrolled";

    // A whole screen scrolled between two frames is a flood, however
    // little of it the history keeps.
    lines(emu, 10);
    EXPECT_TRUE(buildFrame(emu, sync).flood);
  }
}

// Row versions in Sync hold only for the size they were made for, and a reader blanks its screen
// on a size change. Every row must then be sent, even where its text is the same.
TEST(FrameBuilder, ResizeResendsEveryRow) {
  term::Terminal emu(size(20, 6));
  lines(emu, 5);
  emu.write("cursor here");
  Sync sync;
  ASSERT_TRUE(buildFrame(emu, sync).frame);

  emu.resize(30, 6);
  BuiltFrame wider = buildFrame(emu, sync);
  ASSERT_TRUE(wider.frame);
  const TerminalFrame w = wider.frame->decode();
  EXPECT_EQ(w.columns(), 30u);
  EXPECT_EQ(w.changed_rows_size(), 6);

  // Shrinking under the cursor pushes the top rows into the history.
  emu.resize(30, 4);
  BuiltFrame shorter = buildFrame(emu, sync);
  ASSERT_TRUE(shorter.frame);
  const TerminalFrame f = shorter.frame->decode();
  // The cursor was on row 5 and has to fit on row 3, the last of four, so two rows, L0 and L1,
  // leave at the top. They count as scrolled and are appended like lines pushed out by output.
  EXPECT_EQ(f.scrolled(), 2u);
  ASSERT_EQ(f.history_append_size(), 2);
  EXPECT_EQ(text(f.history_append(0)), "L0");
  EXPECT_EQ(rowIndexes(f), (std::vector<std::uint32_t>{0, 1, 2, 3}));
}

// A frame is built for a cursor move alone, without rows: the backspace takes the cursor from
// column 5, just after "hello", to column 4.
TEST(FrameBuilder, NoChangeGivesNoFrame) {
  term::Terminal emu(size(20, 5));
  emu.write("hello");
  Sync sync;
  ASSERT_TRUE(buildFrame(emu, sync).frame);
  EXPECT_FALSE(buildFrame(emu, sync).frame);
  emu.write("\x08");  // only the cursor moves
  BuiltFrame b = buildFrame(emu, sync);
  ASSERT_TRUE(b.frame);
  const TerminalFrame f = b.frame->decode();
  EXPECT_EQ(f.changed_rows_size(), 0);
  EXPECT_EQ(f.cursor().column(), 4u);
}

// Bells above the cap are dropped, not carried over. The first two frames leave out 500 and 1000
// bells, yet the third reports just the 2 rung since; carrying the rest over would make it report
// 1000.
TEST(FrameBuilder, BellsAreCappedPerFrame) {
  term::Terminal emu(size(20, 5));
  emu.write(std::string(1500, '\x07'));
  Sync sync;
  BuiltFrame first = buildFrame(emu, sync);
  ASSERT_TRUE(first.frame);
  EXPECT_EQ(first.frame->decode().bells(), 1000u);
  emu.write(std::string(2000, '\x07'));
  BuiltFrame b = buildFrame(emu, sync);
  ASSERT_TRUE(b.frame);
  EXPECT_EQ(b.frame->decode().bells(), 1000u);
  emu.write("\x07\x07");
  EXPECT_EQ(buildFrame(emu, sync).frame->decode().bells(), 2u);
}

// Neighbouring cells share a run while their style and width agree, but a cluster of several code
// points gets its own. The tab case gives seven spaces, because the tab moves from column 1 to the
// stop at column 8.
TEST(FrameBuilder, LinesBecomeRuns) {
  struct Run {
    std::string text;
    bool wide = false;
    bool cluster = false;
    bool operator==(const Run&) const = default;
  };
  struct Case {
    const char* name;
    std::string input;
    std::vector<Run> runs;
  };
  // The literal in the wide case is split before "b" because a hex escape takes in every hex digit
  // that follows, and b is one.
  const Case cases[] = {
      {"trailing empty cells are not sent", "ab", {{"ab"}}},
      {"trailing spaces are", "ab  ", {{"ab  "}}},
      {"empty line", "", {}},
      {"empty cells inside are spaces", "a\tb", {{"a       b"}}},
      {"a narrow letter past ASCII stays in the run", "ab\xC3\xA9", {{"ab\xC3\xA9"}}},
      {"wide between narrow", "a\xE4\xB8\x80" "b", {{"a"}, {"\xE4\xB8\x80", true}, {"b"}}},
      {"wide characters share a run", "\xE4\xB8\x80\xE7\x95\x8C", {{"\xE4\xB8\x80\xE7\x95\x8C", true}}},
      {"a cluster is a run of its own", "xe\xCC\x81y", {{"x"}, {"e\xCC\x81", false, true}, {"y"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    term::Terminal emu(size(20, 2));
    emu.write(c.input);
    Sync sync;
    BuiltFrame b = buildFrame(emu, sync);
    ASSERT_TRUE(b.frame);
    const TerminalFrame f = b.frame->decode();
    std::vector<Run> runs;
    for (const auto& r : f.changed_rows(0).line().runs()) {
      EXPECT_EQ(r.style(), 0u);
      runs.push_back({r.text(), r.wide(), r.cluster()});
    }
    EXPECT_EQ(runs, c.runs);
    // The untouched second row is still present in a start-over frame, as a line without runs.
    EXPECT_EQ(f.changed_rows(1).line().runs_size(), 0);
  }
}

// A history line of plain text is written from the history's text, any
// other from its cells; either way it is the very line its row gave on the
// screen: runs of one style, blanks inside as spaces, trailing blank cells
// left out unless a colour fills them, the wrap flag and the mark.
TEST(FrameBuilder, HistoryLinesAreSentAsTheirRowsWere) {
  const std::vector<std::string> rows = {
      "plain words",
      "\x1b[31mred\x1b[m and \x1b[1;42mbold on green\x1b[m",
      "a\tb   ",
      "x\x1b[10Cy",
      "end\x1b[44m\x1b[K\x1b[m",
      "\x1b]133;A\x07prompt$ ",
      "a line that wraps past the right edge of the screen",
      "wide \xE4\xB8\x80 and e\xCC\x81",
      "",
  };
  // The nine strings fill exactly ten rows, because the 51-character one takes two at 40 columns.
  // Nothing scrolls before the first frame, and row 6 is the one that carries the wrap flag.
  term::Terminal emu(size(40, 10, 100));
  for (std::size_t i = 0; i < rows.size(); ++i) emu.write(rows[i] + (i + 1 < rows.size() ? "\r\n" : ""));
  Sync sync;
  BuiltFrame first = buildFrame(emu, sync);
  ASSERT_TRUE(first.frame);
  const TerminalFrame shown = first.frame->decode();
  // The cursor is on the bottom row, so each of the ten line feeds scrolls one row, and the whole
  // former screen comes back as history in the same order.
  emu.write(std::string(10, '\n'));
  BuiltFrame second = buildFrame(emu, sync);
  ASSERT_TRUE(second.frame);
  const TerminalFrame scrolled = second.frame->decode();
  ASSERT_EQ(scrolled.history_append_size(), 10);
  ASSERT_EQ(shown.changed_rows_size(), 10);
  EXPECT_EQ(shown.changed_rows(0).line().runs_size(), 1);
  EXPECT_TRUE(shown.changed_rows(6).line().wrapped());
  EXPECT_TRUE(shown.changed_rows(5).line().has_mark());
  for (int r = 0; r < 10; ++r)
    EXPECT_EQ(scrolled.history_append(r).SerializeAsString(), shown.changed_rows(r).line().SerializeAsString()) << "row " << r;
  // The styles were first met in the same order, so they have the same numbers.
  EXPECT_EQ(scrolled.styles_size(), shown.styles_size());
}

// Ten lines on three rows leave L8, L9 and an empty row on the screen. The clear drops L0 to L7,
// and the two new lines then push out L8 and L9, which are all the history there is. The scroll
// count covers just these two, and nothing older is left to prepend.
TEST(FrameBuilder, ClearedHistoryIsDroppedAndRefilled) {
  term::Terminal emu(size(20, 3));
  lines(emu, 10);
  Sync sync;
  ASSERT_TRUE(buildFrame(emu, sync).frame);
  emu.write("\x1b[3J");
  if (emu.historyClears() == 0) GTEST_SKIP() << "the emulator does not clear its history yet (ED 3)";
  lines(emu, 2, 100);
  BuiltFrame b = buildFrame(emu, sync);
  ASSERT_TRUE(b.frame);
  const TerminalFrame f = b.frame->decode();
  EXPECT_TRUE(f.history_cleared());
  EXPECT_EQ(f.scrolled(), 2u);
  ASSERT_EQ(f.history_append_size(), 2);
  EXPECT_EQ(f.history_prepend_size(), 0);
  EXPECT_FALSE(b.more);
}

// The builder writes the wire form itself. It must be the very bytes the
// protocol's generated encoder makes of the frame they decode to: then no
// field is written at a default or out of place, every length is right, and
// the app's check that messages encode back to the core's bytes holds.
// Random output gives styles, links, marks, clusters, wide characters and
// lines longer than one length byte covers; the pacer's stamp follows.
TEST(FrameBuilder, EncodesFramesAsTheGeneratedEncoderDoes) {
  struct Case {
    std::int64_t cols, rows, historyLimit;
    std::uint64_t seed;
  };
  for (const Case& c : {Case{200, 12, 300, 21}, Case{50, 8, 100, 22}, Case{17, 4, -1, 23}}) {
    term::Options o = size(c.cols, c.rows, c.historyLimit);
    // The clock moves on 3 ms at each reading instead of following real time, so times in the
    // marks do not depend on how fast the test runs.
    o.now = [t = term::Time{} + std::chrono::hours(1)]() mutable { return t += std::chrono::milliseconds(3); };
    term::Terminal emu(o);
    testutil::Workload work(emu, c.seed);
    Sync sync;
    int frames = 0;
    for (int step = 0; step < 3000; ++step) {
      work.step();
      // Ends a command with a negative exit code at regular steps, so that such values also go
      // through the byte comparison.
      if (step % 5 == 0) work.out(work.osc("133;D;-" + std::to_string(work.pickIn(1, 3))));
      // Zeroing the record forces a start-over in the middle of the workload; its sequence number
      // restarts too, so the next stamp is 1.
      if (work.chance(1)) sync = Sync{};
      if (step % 7 != 0) continue;
      BuiltFrame b = buildFrame(emu, sync);
      if (!b.frame) continue;
      ++frames;
      TerminalFrame f;
      ASSERT_TRUE(f.ParseFromString(std::string(b.frame->bytes()))) << "seed " << c.seed << " step " << step;
      ASSERT_EQ(f.SerializeAsString(), b.frame->bytes()) << "seed " << c.seed << " step " << step;
      // Stamping comes after the first comparison, so the builder's own bytes are checked before
      // the two fields are put in front of them.
      b.frame->stamp(9, ++sync.seq);
      f = b.frame->decode();
      EXPECT_EQ(f.seq(), sync.seq);
      EXPECT_EQ(f.terminal_id(), 9u);
      ASSERT_EQ(f.SerializeAsString(), b.frame->bytes()) << "stamped, seed " << c.seed << " step " << step;
    }
    // Steps 0, 7, 14 and so on to 2996 give 429 chances to build a frame. The lower bound keeps
    // the test from passing when few frames were compared.
    EXPECT_GT(frames, 300);
  }
}

// The prompt and command are on row 0; the CR LF comes before the output and end marks, so the
// finished mark belongs to row 1, which has no text of its own.
TEST(FrameBuilder, MarksKeepNegativeExitCodes) {
  term::Options o = size(20, 3);
  o.now = [t = term::Time{}]() mutable { return t += std::chrono::milliseconds(250); };
  term::Terminal emu(o);
  emu.write("\x1b]133;A\x1b\\$ \x1b]133;B\x1b\\false\r\n\x1b]133;C\x1b\\\x1b]133;D;-2\x1b\\");
  Sync sync;
  BuiltFrame b = buildFrame(emu, sync);
  ASSERT_TRUE(b.frame);
  const TerminalFrame f = b.frame->decode();
  ASSERT_TRUE(f.changed_rows(1).line().has_mark());
  const auto& end = f.changed_rows(1).line().mark().end();
  ASSERT_TRUE(end.has_exit_code());
  EXPECT_EQ(end.exit_code(), -2);
  EXPECT_TRUE(end.has_duration_ms());
}

}  // namespace
}  // namespace norvo::termhost
