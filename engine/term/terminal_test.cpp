#include "engine/term/terminal.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "engine/term/detail/emulator.h"

namespace norvo::term {
namespace {

// The text of a line as readers show it: blanks as spaces, tails skipped,
// trailing spaces removed.
std::string text(const Terminal& t, const Line& l) {
  std::string s;
  for (const Cell& c : l.cells) {
    if (c.flags & kCellWideTail) continue;
    const std::string ct = t.cellText(c);
    s += ct.empty() ? " " : ct;
  }
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::vector<std::string> screen(const Terminal& t) {
  std::vector<std::string> rows;
  for (int64_t y = 0; y < t.rows(); ++y) rows.push_back(text(t, t.line(y)));
  return rows;
}

// A character of the BMP (three bytes in UTF-8) with an acute accent: a
// cluster of its own.
std::string markedCjk(char32_t r) {
  std::string s;
  s += static_cast<char>(0xE0 | (r >> 12));
  s += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
  s += static_cast<char>(0x80 | (r & 0x3F));
  return s + "\xCC\x81";
}

struct TerminalScreenCase {
  const char* name;
  int64_t cols;
  int64_t rows;
  std::string input;
  std::vector<std::string> want;
  int64_t cx;
  int64_t cy;
};

void PrintTo(const TerminalScreenCase& c, std::ostream* os) { *os << c.name; }

class Screens : public ::testing::TestWithParam<TerminalScreenCase> {};

TEST_P(Screens, TextAndCursor) {
  const TerminalScreenCase& c = GetParam();
  Terminal t({.columns = c.cols, .rows = c.rows});
  EXPECT_EQ(t.write(c.input), c.input.size());
  EXPECT_EQ(screen(t), c.want);
  EXPECT_EQ(t.cursor().column, c.cx);
  EXPECT_EQ(t.cursor().row, c.cy);
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, Screens,
    ::testing::Values(
        TerminalScreenCase{"Plain", 10, 2, "hello", {"hello", ""}, 5, 0},
        TerminalScreenCase{"CrLf", 10, 3, "ab\r\ncd\nef", {"ab", "cd", "  ef"}, 4, 2},
        TerminalScreenCase{"Wraps", 5, 3, "abcdefgh", {"abcde", "fgh", ""}, 3, 1},
        TerminalScreenCase{"PendingWrapAtLastColumn", 5, 2, "abcde", {"abcde", ""}, 4, 0},
        TerminalScreenCase{"ScrollsAtBottom", 3, 2, "a\r\nb\r\nc", {"b", "c"}, 1, 1},
        TerminalScreenCase{"Backspace", 5, 1, "abc\bX", {"abX"}, 3, 0},
        TerminalScreenCase{"BackspaceAfterLastColumnOnlyClearsWrap", 3, 2, "abc\bX", {"abX", ""}, 2, 0},
        TerminalScreenCase{"TabStops", 20, 1, "a\tb\tc\t\td", {"a       b       c  d"}, 19, 0},
        TerminalScreenCase{"CombiningJoinsPrevious", 10, 1, "A\xCC\x81" "b", {"A\xCC\x81" "b"}, 2, 0},
        TerminalScreenCase{"CombiningAtColumnZeroDropped", 10, 2, "a\r\n\xCC\x81", {"a", ""}, 0, 1},
        TerminalScreenCase{"CombiningOnBlankDropped", 10, 1, "a\t\xCC\x81x", {"a       x"}, 9, 0},
        TerminalScreenCase{"CombiningOnSpaceJoins", 10, 1, " \xCC\x81x", {" \xCC\x81x"}, 2, 0},
        TerminalScreenCase{"CombiningAfterPendingWrap", 3, 2, "abc\xCC\x81", {"abc\xCC\x81", ""}, 2, 0},
        TerminalScreenCase{"CombiningOnWideJoinsHead", 10, 1, "\xE4\xB8\xAD\xCC\x81", {"\xE4\xB8\xAD\xCC\x81"}, 2, 0},
        TerminalScreenCase{"WideCharacters", 10, 1, "\xE4\xB8\xAD\xE6\x96\x87" "a", {"\xE4\xB8\xAD\xE6\x96\x87" "a"}, 5, 0},
        TerminalScreenCase{"WideOnOneColumnDropped", 1, 2, "\xE4\xB8\xAD" "a", {"a", ""}, 0, 0},
        TerminalScreenCase{"OverwritingWideHeadEmptiesTail", 10, 1, "\xE4\xB8\xAD\rx", {"x"}, 1, 0},
        TerminalScreenCase{"OverwritingWideTailEmptiesHead", 10, 1, "\xE4\xB8\xAD\bx", {" x"}, 2, 0},
        TerminalScreenCase{"InvalidUtf8", 10, 1, "\xE2\x82" "A\x9B" "b", {"\xEF\xBF\xBD" "A\xEF\xBF\xBD" "b"}, 4, 0},
        TerminalScreenCase{"DecGraphics", 10, 1, "\x1b(0lqk\x1b(Bq", {"\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90q"}, 4, 0},
        TerminalScreenCase{"DecGraphicsUnmapped", 10, 1, "\x1b(0_a", {"_\xE2\x96\x92"}, 2, 0},
        TerminalScreenCase{"ShiftOutG1", 10, 1, "\x1b)0\x0Elqk\x0Fq", {"\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90q"}, 4, 0},
        TerminalScreenCase{"EncodedC1IsText", 10, 1, "\xC2\x9B" "1A", {"\xC2\x9B" "1A"}, 3, 0},
        TerminalScreenCase{"SaveRestoreCursor", 10, 2, "ab\x1b" "7\r\ncd\x1b" "8X", {"abX", "cd"}, 3, 0},
        TerminalScreenCase{"SaveRestoreCharsets", 10, 1, "\x1b(0\x1b" "7\x1b(B\x1b" "8q", {"\xE2\x94\x80"}, 1, 0},
        TerminalScreenCase{"RestoreWithoutSaveGoesHome", 10, 2, "ab\r\ncd\x1b" "8X", {"Xb", "cd"}, 1, 0},
        TerminalScreenCase{"IndexAndNextLine", 10, 3, "ab\x1b" "Dc\x1b" "Ed", {"ab", "  c", "d"}, 1, 2},
        TerminalScreenCase{"ReverseIndexAtTopScrollsDown", 10, 2, "a\x1bMb", {" b", "a"}, 2, 0},
        TerminalScreenCase{"TabSet", 20, 1, "  \x1bH\rx\ty", {"x y"}, 3, 0},
        TerminalScreenCase{"Alignment", 3, 2, "ab\x1b#8", {"EEE", "EEE"}, 0, 0},
        TerminalScreenCase{"FullReset", 5, 2, "ab\r\ncd\x1b" "c", {"", ""}, 0, 0},
        TerminalScreenCase{"UnknownSequencesIgnored", 10, 1, "a\x1b[99;99~b\x1b]1337;x\x07" "c\x1bPq\x07\x1b\\d", {"abcd"}, 4, 0}),
    [](const ::testing::TestParamInfo<TerminalScreenCase>& i) { return std::string(i.param.name); });

TEST(Terminal, NewWithEmptyOptions) {
  Terminal t;
  EXPECT_EQ(t.columns(), 80);
  EXPECT_EQ(t.rows(), 24);
  EXPECT_EQ(t.historyLimit(), 10000);
  EXPECT_EQ(t.colors(), kDefaultColors);
  EXPECT_EQ(t.cursor(), Cursor{});
  EXPECT_FALSE(t.altScreen());
  EXPECT_EQ(t.write(""), 0u);
  // Tab stops at every multiple of 8.
  std::vector<int64_t> stops;
  for (int i = 0; i < 10; ++i) {
    t.write("\t");
    stops.push_back(t.cursor().column);
  }
  EXPECT_EQ(stops, (std::vector<int64_t>{8, 16, 24, 32, 40, 48, 56, 64, 72, 79}));
}

TEST(Terminal, OptionsDefaultsAndColours) {
  Colors c{};
  c.palette[3] = 0x123456;
  Terminal t({.columns = -5, .rows = 0, .historyLimit = -1, .colors = c});
  EXPECT_EQ(t.columns(), 80);
  EXPECT_EQ(t.rows(), 24);
  EXPECT_EQ(t.colors(), c);  // only an all-zero set is replaced
  EXPECT_EQ(t.historyLimit(), -1);
}

TEST(Terminal, InitialStamps) {
  Terminal t({.rows = 2});
  const auto& e = t.emulator();
  EXPECT_EQ(e.mainLines[0]->version, 1u);
  EXPECT_EQ(e.mainLines[1]->version, 2u);
  EXPECT_TRUE(e.altLines.empty());
  t.write("\x1b[?1049h");
  ASSERT_EQ(e.altLines.size(), 2u);
  EXPECT_GT(e.altLines[0]->version, 2u);
  EXPECT_GT(e.altLines[1]->version, e.altLines[0]->version);
}

TEST(Terminal, StampsFollowChangedRows) {
  Terminal t({.columns = 10, .rows = 3});
  auto stamps = [&] {
    std::vector<uint64_t> v;
    for (int y = 0; y < 3; ++y) v.push_back(t.line(y).version);
    return v;
  };
  const auto before = stamps();
  t.write("\r\n\r\nx");  // moving changes nothing; printing changes row 2
  auto after = stamps();
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[1]);
  EXPECT_GT(after[2], before[2]);
  // A scroll moves lines with their stamps; only the new bottom line is new.
  t.write("\n");
  const auto scrolled = stamps();
  EXPECT_EQ(scrolled[0], after[1]);
  EXPECT_EQ(scrolled[1], after[2]);
  EXPECT_GT(scrolled[2], after[2]);
  // The history copy keeps the stamp of the line it copies.
  EXPECT_EQ(t.historyLine(0).version, after[0]);
}

TEST(Terminal, ClusterCell) {
  Terminal t({.columns = 10, .rows = 1});
  t.write("A\xCC\x81");
  const Cell& c = t.line(0).cells[0];
  EXPECT_TRUE(c.flags & kCellCluster);
  EXPECT_EQ(t.cluster(static_cast<uint32_t>(c.ch)), "A\xCC\x81");
  EXPECT_EQ(t.cellText(c), "A\xCC\x81");
  EXPECT_EQ(t.cursor().column, 1);
  // A cluster text holds at most 64 bytes: "é" and 31 marks make 64, a
  // 32nd mark is dropped.
  std::string marks;
  for (int i = 0; i < 32; ++i) marks += "\xCC\x81";
  t.write("\r\xC3\xA9" + marks);
  EXPECT_EQ(t.cellText(t.line(0).cells[0]), "\xC3\xA9" + marks.substr(0, 62));
  // An id past the end of the table reads as empty.
  EXPECT_EQ(t.cellText(Cell{.ch = 9999, .flags = kCellCluster}), "");
}

TEST(Terminal, WideCharacterAtLastColumnWraps) {
  Terminal t;
  t.write("\x1b[41m");  // ignored until SGR exists; the erase cell takes the pen's background
  t.emulator().setPen(Style{.background = indexedColor(1)});
  std::string row(79, 'a');
  row += "\xE4\xB8\xAD";  // g++ 12 sees bounds trouble in string&& + literal that is not there
  t.write(row);
  const Line& first = t.line(0);
  EXPECT_TRUE(first.wrapped);
  EXPECT_EQ(first.cells[79].ch, 0);
  EXPECT_EQ(first.cells[79].flags, 0);
  EXPECT_EQ(t.style(first.cells[79]), Style{.background = indexedColor(1)});
  const Line& second = t.line(1);
  EXPECT_EQ(second.cells[0].ch, 0x4E2D);
  EXPECT_EQ(second.cells[0].flags, kCellWide);
  EXPECT_EQ(second.cells[1].flags, kCellWideTail);
  EXPECT_EQ(t.style(second.cells[1]), t.style(second.cells[0]));
  EXPECT_EQ(t.cursor().column, 2);
  EXPECT_EQ(t.cursor().row, 1);
}

TEST(Terminal, AutowrapOffOverwritesLastColumn) {
  Terminal t({.columns = 5, .rows = 2});
  t.emulator().autowrap = false;
  t.write("abcdefg\xE4\xB8\xAD");
  EXPECT_EQ(screen(t), (std::vector<std::string>{"abcdg", ""}));
  EXPECT_FALSE(t.line(0).wrapped);
}

TEST(Terminal, BellsAndCallback) {
  int calls = 0;
  Terminal t({.columns = 5, .rows = 1, .bell = [&] { ++calls; }});
  t.write("abcde\x07" "f");
  EXPECT_EQ(t.bells(), 1u);
  EXPECT_EQ(calls, 1);
  // The pending wrap survived the bell.
  EXPECT_EQ(text(t, t.line(0)), "f");
}

TEST(Terminal, HistoryCounters) {
  struct Case {
    int64_t limit;
    int64_t wantLen;
  };
  for (auto c : {Case{0, 77}, Case{50, 50}, Case{-1, 0}}) {
    Terminal t({.historyLimit = c.limit});
    for (int i = 0; i < 100; ++i) t.write(std::to_string(i) + "\n\r");
    EXPECT_EQ(t.scrolled(), 77u) << c.limit;
    EXPECT_EQ(t.historyLen(), c.wantLen) << c.limit;
    if (c.wantLen > 0) {
      // The oldest kept line is absolute line scrolled - len.
      EXPECT_EQ(text(t, t.historyLine(0)), std::to_string(77 - c.wantLen));
      EXPECT_EQ(text(t, t.historyLine(c.wantLen - 1)), "76");
    }
  }
}

TEST(Terminal, HistoryKeepsTrimmedLines) {
  Terminal t({.columns = 80, .rows = 1});
  t.write("\n");
  EXPECT_TRUE(t.historyLine(0).cells.empty());
  t.write("abcde");
  t.emulator().setPen(Style{.background = indexedColor(4)});
  t.write("\n");
  EXPECT_EQ(t.historyLine(1).cells.size(), 5u);
  // The new bottom line is made of erase cells, which the history keeps.
  t.write("\n");
  EXPECT_EQ(t.historyLine(2).cells.size(), 80u);
}

// A terminal that closes leaves its history's storage to the next one that
// fills a history: whatever width that one has, its lines hold only what
// was written to it.
TEST(Terminal, HistoryStorageOfAClosedTerminalCarriesNothingOver) {
  auto fill = [](Terminal& t, char c, int lines) {
    for (int i = 0; i < lines; ++i) t.write(std::string(static_cast<size_t>(t.columns()), c) + "\r\n");
  };
  {
    Terminal first({.columns = 80, .rows = 4, .historyLimit = 500});
    fill(first, 'x', 600);
  }
  for (int64_t columns : {80, 60, 200}) {
    Terminal t({.columns = columns, .rows = 4, .historyLimit = 300});
    for (int i = 0; i < 400; ++i) t.write(std::string(static_cast<size_t>(i % 50), 'a' + i % 26) + "\r\n");
    // 397 lines left the screen; the history keeps the last 300.
    ASSERT_EQ(t.historyLen(), 300) << columns;
    for (int64_t i = 0; i < t.historyLen(); ++i) {
      const int n = static_cast<int>(i) + 97;
      ASSERT_EQ(text(t, t.historyLine(i)), std::string(static_cast<size_t>(n % 50), static_cast<char>('a' + n % 26)))
          << columns << " columns, history line " << i;
    }
  }
}

TEST(Terminal, SplitWritesGiveTheSameScreen) {
  const std::string input =
      "\x1b(0lqk\x1b(B caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 A\xCC\x81\xCC\x82 \xF0\x9F\x98\x80\r\n"
      "\x1b]0;t\x07 \xE2\x82" "x tab\tend \x1b" "7mid\x1b" "8!";
  Terminal whole({.columns = 12, .rows = 4});
  whole.write(input);
  Terminal split({.columns = 12, .rows = 4});
  for (char c : input) split.write(std::string_view(&c, 1));
  EXPECT_EQ(screen(split), screen(whole));
  EXPECT_EQ(split.cursor(), whole.cursor());
}

// Written whole, text goes through the emulator's runs; written a byte at a
// time, every character goes through print() on its own. Both give the same
// cells: letters and wide characters with up to forty marks (past the longest
// cluster), many marked letters on a line, lines that wrap and scroll into
// the history.
TEST(Terminal, MarksOnMarksGiveTheSameCellsWrittenWholeOrSplit) {
  std::mt19937 rng(83);
  std::uniform_int_distribution<int> dice(0, 9), marks(1, 6), mark(0x300, 0x36F), wide(0x4E00, 0x4E40);
  std::string input;
  for (int i = 0; i < 3000; ++i) {
    const int d = dice(rng);
    if (d == 0) {
      input += i % 7 == 0 ? "\r\n" : " ";
      continue;
    }
    base::appendUtf8(input, d < 3 ? static_cast<char32_t>(wide(rng)) : static_cast<char32_t>('a' + i % 26));
    const int n = i % 97 == 0 ? 40 : d < 8 ? marks(rng) : 0;
    for (int k = 0; k < n; ++k) base::appendUtf8(input, static_cast<char32_t>(mark(rng)));
  }
  Terminal whole({.columns = 23, .rows = 5});
  whole.write(input);
  Terminal split({.columns = 23, .rows = 5});
  for (char c : input) split.write(std::string_view(&c, 1));
  ASSERT_GT(whole.historyLen(), 20);
  ASSERT_EQ(split.historyLen(), whole.historyLen());
  for (int64_t i = 0; i < whole.historyLen(); ++i)
    EXPECT_EQ(text(split, split.historyLine(i)), text(whole, whole.historyLine(i))) << "history line " << i;
  EXPECT_EQ(screen(split), screen(whole));
  EXPECT_EQ(split.cursor(), whole.cursor());
}

TEST(Terminal, CompactionKeepsWhatCellsShow) {
  Terminal t({.columns = 4, .rows = 2, .historyLimit = -1});
  // More distinct clusters than the table keeps, most of them scrolled away.
  const char32_t last = 0x4E00 + 16999;
  for (char32_t r = 0x4E00; r <= last; ++r) t.write(markedCjk(r));
  EXPECT_LT(t.emulator().clusters.size(), 1000u);
  // What the screen shows is unchanged by the renumbering.
  EXPECT_EQ(screen(t), (std::vector<std::string>{markedCjk(last - 3) + markedCjk(last - 2),
                                                 markedCjk(last - 1) + markedCjk(last)}));
}

// Letters with three random marks make a new cluster nearly every time. The
// history keeps their text through the compactions they cause, while the
// table holds no more than what the screen shows and what came since the
// last of them.
TEST(Terminal, HistoryKeepsOneOffClustersThroughCompactions) {
  Terminal t({.columns = 6, .rows = 2, .historyLimit = 5000});
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> mark(0x300, 0x36F);
  std::vector<std::string> lines;
  while (lines.size() < 6000) {
    std::string l;
    for (char c = 'a'; c < 'f'; ++c) {
      l += c;
      for (int k = 0; k < 3; ++k) base::appendUtf8(l, static_cast<char32_t>(mark(rng)));
    }
    t.write(l + "\r\n");
    lines.push_back(std::move(l));
    ASSERT_LE(t.emulator().clusters.size(), detail::kMaxClusters) << "line " << lines.size();
  }
  ASSERT_GT(t.emulator().compactions, 0u);
  EXPECT_EQ(text(t, t.line(0)), lines.back());
  ASSERT_EQ(t.historyLen(), 5000);
  for (int64_t i = 0; i < t.historyLen(); ++i)
    ASSERT_EQ(text(t, t.historyLine(i)), lines[static_cast<size_t>(999 + i)]) << "history line " << i;
}

// The joins remembered for clusters on the screen outlive a renumbering of
// the cluster table: writing the same text right after it gives the same
// clusters, and a mark on a renumbered cluster joins its new id.
TEST(Terminal, JoinsRememberedBeforeACompactionGiveTheRenumberedClusters) {
  Terminal t({.columns = 4, .rows = 2, .historyLimit = -1});
  // Each row: a character with one mark, then the same with a second.
  auto pair = [](char32_t r) { return markedCjk(r) + markedCjk(r) + "\xCC\x82"; };
  char32_t r = 0x4E00;
  for (; t.emulator().compactions == 0; ++r) {
    ASSERT_LT(r, 0x4E00 + 40000u) << "no compaction";
    t.write("\r\n" + pair(r));
  }
  --r;
  t.write("\r\n" + pair(r));
  EXPECT_EQ(screen(t), (std::vector<std::string>{pair(r), pair(r)}));
}

// Links are renumbered with the decors that name them: cells, the pen and a
// pen saved by DECSC still name their targets afterwards, and the targets of
// lines gone from the history are let go.
TEST(Terminal, CompactionKeepsTheLinksOfCellsAndPens) {
  Terminal t({.columns = 8, .rows = 2, .historyLimit = -1});
  auto linkAt = [&](int64_t y, int64_t x) -> const std::string& {
    return t.link(t.decor(t.line(y).cells[static_cast<size_t>(x)].decor).link);
  };
  t.write("\x1b]8;;saved\x1b\\\x1b" "7\x1b]8;;\x1b\\");
  std::string s;
  const int count = static_cast<int>(detail::kMaxDecors) + 1000;
  for (int i = 0; i < count; ++i) s += "\x1b]8;;u" + std::to_string(i) + "\x1b\\x\r\n";
  t.write(s + "\x1b]8;;pen\x1b\\");
  ASSERT_GE(t.emulator().compactions, 1u);
  EXPECT_LT(t.emulator().links.size(), 1000u);
  EXPECT_EQ(linkAt(0, 0), "u" + std::to_string(count - 1));
  t.write("y");
  EXPECT_EQ(linkAt(1, 0), "pen");
  t.write("\x1b" "8z");
  EXPECT_EQ(linkAt(0, 0), "saved") << "the saved pen";
}

TEST(Terminal, ResizeKeepsTheCursorLine) {
  struct Case {
    int64_t cursorRow;
    int64_t wantScrolled;
    std::string wantTop;
    int64_t wantRow;
  };
  for (const Case& c : {Case{20, 11, "11", 9}, Case{3, 0, "0", 3}}) {
    Terminal t;
    for (int i = 0; i < 24; ++i) t.write((i ? "\r\n" : "") + std::to_string(i));
    t.emulator().cy = c.cursorRow;
    t.resize(80, 10);
    EXPECT_EQ(t.rows(), 10);
    EXPECT_EQ(t.scrolled(), static_cast<uint64_t>(c.wantScrolled));
    EXPECT_EQ(t.historyLen(), c.wantScrolled);
    EXPECT_EQ(text(t, t.line(0)), c.wantTop);
    EXPECT_EQ(t.cursor().row, c.wantRow);
  }
}

TEST(Terminal, ResizeWidthAndTabStops) {
  Terminal t;
  const uint64_t before = t.line(5).version;
  t.resize(100, 24);
  EXPECT_GT(t.line(5).version, before);  // every line is stamped again
  EXPECT_EQ(t.line(0).cells.size(), 100u);
  std::vector<int64_t> stops;
  t.write("\x1b" "7");
  for (int i = 0; i < 12; ++i) {
    t.write("\t");
    stops.push_back(t.cursor().column);
  }
  EXPECT_EQ(stops, (std::vector<int64_t>{8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96}));
  // Narrowing cuts a wide character whose tail no longer fits.
  t.write("\r" + std::string(38, 'a') + "\xE4\xB8\xAD");
  t.resize(39, 24);
  EXPECT_EQ(t.line(0).cells[38], Cell{});
  EXPECT_EQ(t.cursor().column, 38);
  t.resize(0, -3);
  EXPECT_EQ(t.columns(), 1);
  EXPECT_EQ(t.rows(), 1);
}

TEST(Terminal, FullResetKeepsHistory) {
  Terminal t({.rows = 2});
  t.write("a\r\nb\r\nc\x1b(0");
  t.emulator().title = "t";
  t.write("\x1b" "c");
  EXPECT_EQ(screen(t), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(t.historyLen(), 1);
  EXPECT_EQ(t.title(), "");
  EXPECT_EQ(t.cursor(), Cursor{});
  t.write("q");
  EXPECT_EQ(text(t, t.line(0)), "q");  // G0 is ASCII again
}

}  // namespace
}  // namespace norvo::term
