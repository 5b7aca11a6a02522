// Control sequences: cursor motion, erasing, inserting and deleting,
// regions, tab stops, modes, replies and the keyboard flag stacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/term/osc_test_support.h"

namespace norvo::term {
namespace {

using testing::Rig;

std::vector<std::string> screen(Rig& r) {
  std::vector<std::string> rows;
  for (int64_t y = 0; y < r.term().rows(); ++y) rows.push_back(r.row(y));
  return rows;
}

struct ScreenCase {
  const char* name;
  int64_t cols;
  int64_t rows;
  std::string input;
  std::vector<std::string> want;
  int64_t cx;
  int64_t cy;
};

void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

class Csi : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(Csi, TextAndCursor) {
  const ScreenCase& c = GetParam();
  Rig r(c.cols, c.rows);
  r << c.input;
  EXPECT_EQ(screen(r), c.want);
  EXPECT_EQ(r.term().cursor().column, c.cx);
  EXPECT_EQ(r.term().cursor().row, c.cy);
}

const std::string kWide = "\xE4\xB8\xAD";  // a two-column character

INSTANTIATE_TEST_SUITE_P(
    Cursor, Csi,
    ::testing::Values(
        ScreenCase{"ZeroMeansOne", 5, 5, "\x1b[3;2H\x1b[0AX", {"", " X", "", "", ""}, 2, 1},
        ScreenCase{"UpStopsAtRegionTop", 3, 6, "\x1b[3;5r\x1b[4;1H\x1b[5AX", {"", "", "X", "", "", ""}, 1, 2},
        ScreenCase{"UpAboveRegionStopsAtRowZero", 3, 6, "\x1b[3;5r\x1b[2;1H\x1b[5AX", {"X", "", "", "", "", ""}, 1, 0},
        ScreenCase{"DownStopsAtRegionBottom", 3, 6, "\x1b[2;4r\x1b[2;1H\x1b[9BX", {"", "", "", "X", "", ""}, 1, 3},
        ScreenCase{"DownBelowRegionStopsAtLastRow", 3, 6, "\x1b[2;4r\x1b[5;1H\x1b[9eX", {"", "", "", "", "", "X"}, 1, 5},
        ScreenCase{"ForwardAndBackClamp", 5, 1, "\x1b[9CX\x1b[9DY\x1b[2aZ", {"Y  ZX"}, 4, 0},
        ScreenCase{"NextAndPrecedingLine", 5, 4, "ab\x1b[2Ec\x1b[Fd", {"ab", "d", "c", ""}, 1, 1},
        ScreenCase{"ColumnAbsolute", 5, 1, "\x1b[3GX\x1b[99`Y\x1b[0GZ", {"Z X Y"}, 1, 0},
        ScreenCase{"PositionDefaultsAndClamps", 4, 3, "\x1b[2;3HA\x1b[;2HB\x1b[99;99fC\x1b[HD", {"DB", "  A", "   C"}, 1, 0},
        ScreenCase{"LinePositionKeepsColumn", 4, 3, "ab\x1b[3dX", {"ab", "", "  X"}, 3, 2},
        ScreenCase{"MotionClearsPendingWrap", 5, 2, "abcde\x1b[CX", {"abcdX", ""}, 4, 0},
        ScreenCase{"SaveAndRestore", 6, 2, "ab\x1b[s\r\ncd\x1b[uX", {"abX", "cd"}, 3, 0},
        ScreenCase{"OriginModeHomesToRegion", 3, 12, "\x1b[6;11r\x1b[?6h\x1b[1;1HA\x1b[99;1HB\x1b[2dC",
                   {"", "", "", "", "", "A", " C", "", "", "", "B", ""}, 2, 6},
        ScreenCase{"OriginModeOffHomesToTop", 3, 4, "\x1b[2;3r\x1b[?6h\x1b[?6lX", {"X", "", "", ""}, 1, 0},
        ScreenCase{"RegionHomesCursor", 3, 4, "\x1b[3;3Hx\x1b[2;3rY", {"Y", "", "  x", ""}, 1, 0},
        ScreenCase{"RegionOfOneRowIgnored", 5, 4, "\x1b[3;3Hx\x1b[3;3rY", {"", "", "  xY", ""}, 4, 2}),
    [](const ::testing::TestParamInfo<ScreenCase>& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Tabs, Csi,
    ::testing::Values(
        ScreenCase{"ForwardCount", 30, 1, "a\x1b[2Ib", {"a               b"}, 17, 0},
        ScreenCase{"ForwardStopsAtLastColumn", 12, 1, "\x1b[9IX", {"           X"}, 11, 0},
        ScreenCase{"Backward", 30, 1, "\x1b[20G\x1b[ZX\x1b[2ZY\x1b[9ZZ", {"Z       Y       X"}, 1, 0},
        ScreenCase{"ClearOne", 30, 1, "\x1b[9G\x1b[g\r\tX", {"                X"}, 17, 0},
        ScreenCase{"ClearAll", 30, 1, "\x1b[3g\x1b[4G\x1bH\r\tX\tY", {"   X                         Y"}, 29, 0},
        ScreenCase{"UnknownClearModeKeeps", 30, 1, "\x1b[9G\x1b[2g\r\tX", {"        X"}, 9, 0}),
    [](const ::testing::TestParamInfo<ScreenCase>& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Erase, Csi,
    ::testing::Values(
        ScreenCase{"LineToEnd", 5, 1, "abcde\x1b[3G\x1b[K", {"ab"}, 2, 0},
        ScreenCase{"LineToCursor", 5, 1, "abcde\x1b[3G\x1b[1K", {"   de"}, 2, 0},
        ScreenCase{"WholeLine", 5, 1, "abcde\x1b[3G\x1b[2K", {""}, 2, 0},
        ScreenCase{"UnknownLineMode", 5, 1, "abcde\x1b[3G\x1b[5K", {"abcde"}, 2, 0},
        ScreenCase{"DisplayBelow", 3, 3, "abc\r\ndef\r\nghi\x1b[2;2H\x1b[J", {"abc", "d", ""}, 1, 1},
        ScreenCase{"DisplayAbove", 3, 3, "abc\r\ndef\r\nghi\x1b[2;2H\x1b[1J", {"", "  f", "ghi"}, 1, 1},
        ScreenCase{"DisplayAll", 3, 3, "abc\r\ndef\r\nghi\x1b[2;2H\x1b[2J", {"", "", ""}, 1, 1},
        ScreenCase{"HistoryOnlyKeepsScreen", 3, 2, "abc\r\ndef\x1b[3J", {"abc", "def"}, 2, 1},
        ScreenCase{"UnknownDisplayModeClearsPendingWrap", 3, 2, "abc\x1b[9JX", {"abX", ""}, 2, 0},
        ScreenCase{"Characters", 6, 1, "abcdef\x1b[2G\x1b[3X", {"a   ef"}, 1, 0},
        ScreenCase{"CharactersPastTheEnd", 6, 1, "abcdef\x1b[5G\x1b[99X", {"abcd"}, 4, 0},
        ScreenCase{"BreaksWidePairAtStart", 6, 1, "a" + kWide + "bc\x1b[3G\x1b[X", {"a  bc"}, 2, 0},
        ScreenCase{"BreaksWidePairAtEnd", 6, 1, "a" + kWide + "bc\x1b[1G\x1b[2X", {"   bc"}, 0, 0}),
    [](const ::testing::TestParamInfo<ScreenCase>& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(
    InsertDelete, Csi,
    ::testing::Values(
        ScreenCase{"InsertCells", 6, 1, "abcdef\x1b[2G\x1b[2@", {"a  bcd"}, 1, 0},
        ScreenCase{"InsertPushesWideOffWhole", 6, 1, "abcd" + kWide + "\x1b[1G\x1b[@", {" abcd"}, 0, 0},
        ScreenCase{"DeleteCells", 6, 1, "abcdef\x1b[2G\x1b[2P", {"adef"}, 1, 0},
        ScreenCase{"DeleteHalfOfWide", 6, 1, "a" + kWide + "bcd\x1b[3G\x1b[P", {"a bcd"}, 2, 0},
        ScreenCase{"InsertMode", 6, 1, "abc\r\x1b[4hXY\x1b[4lZ", {"XYZbc"}, 3, 0},
        ScreenCase{"InsertModeLosesLastCell", 4, 1, "abcd\r\x1b[4hX", {"Xabc"}, 1, 0},
        ScreenCase{"InsertModeRemovesWideAtEdge", 4, 1, "ab" + kWide + "\r\x1b[4hX", {"Xab"}, 1, 0},
        ScreenCase{"NewlineMode", 5, 3, "ab\x1b[20h\ncd\x1b[20l\nef", {"ab", "cd", "  ef"}, 4, 2},
        ScreenCase{"InsertLines", 3, 4, "a\r\nb\r\nc\r\nd\x1b[2;1H\x1b[2L", {"a", "", "", "b"}, 0, 1},
        ScreenCase{"DeleteLines", 3, 4, "a\r\nb\r\nc\r\nd\x1b[2;2H\x1b[2M", {"a", "d", "", ""}, 0, 1},
        ScreenCase{"LinesStayInRegion", 3, 4, "a\r\nb\r\nc\r\nd\x1b[1;3r\x1b[2;1H\x1b[L", {"a", "", "b", "d"}, 0, 1},
        ScreenCase{"LinesOutsideRegionIgnored", 3, 4, "a\r\nb\r\nc\r\nd\x1b[1;2r\x1b[4;2H\x1b[M", {"a", "b", "c", "d"}, 1, 3},
        ScreenCase{"ScrollUp", 3, 3, "a\r\nb\r\nc\x1b[2S", {"c", "", ""}, 1, 2},
        ScreenCase{"ScrollDown", 3, 3, "a\r\nb\r\nc\x1b[T", {"", "a", "b"}, 1, 2},
        ScreenCase{"MouseHighlightFormDoesNotScroll", 3, 3, "a\r\nb\r\nc\x1b[1;2;3;4;5T", {"a", "b", "c"}, 1, 2},
        ScreenCase{"ScrollInRegion", 3, 4, "a\r\nb\r\nc\r\nd\x1b[2;3r\x1b[S", {"a", "c", "", "d"}, 0, 0},
        ScreenCase{"LineFeedInRegion", 3, 4, "a\r\nb\r\nc\r\nd\x1b[2;3r\x1b[3;1H\nx", {"a", "c", "x", "d"}, 1, 2},
        ScreenCase{"LineFeedBelowRegion", 3, 4, "a\x1b[1;2r\x1b[4;1H\nx", {"a", "", "", "x"}, 1, 3},
        ScreenCase{"ReverseIndexInRegion", 3, 4, "a\r\nb\r\nc\r\nd\x1b[2;3r\x1b[2;1H\x1bMx", {"a", "x", "b", "d"}, 1, 1},
        ScreenCase{"Repeat", 8, 1, "ab\x1b[3b", {"abbbb"}, 5, 0},
        ScreenCase{"RepeatDefaultsToOne", 8, 1, kWide + "\x1b[b", {kWide + kWide}, 4, 0},
        ScreenCase{"RepeatWithoutCharacter", 8, 1, "\x1b[3b", {""}, 0, 0},
        ScreenCase{"AutowrapOff", 4, 2, "\x1b[?7labcdef\x1b[?7hgh", {"abcf", "gh"}, 2, 1}),
    [](const ::testing::TestParamInfo<ScreenCase>& i) { return std::string(i.param.name); });

TEST(Csi, RepeatIsCapped) {
  Rig r(1000, 100);
  r << "a\x1b[100000b";
  // 1 + 65535 characters fill 65 rows and 536 columns of the 66th.
  EXPECT_EQ(r.term().cursor().row, 65);
  EXPECT_EQ(r.term().cursor().column, 536);
}

TEST(Csi, EraseKeepsOrClearsTheWrapFlagAndMark) {
  Rig r(4, 3);
  r << "abcdefgh";
  ASSERT_TRUE(r.term().line(0).wrapped);
  r << "\x1b[1;2H\x1b[1K";
  EXPECT_TRUE(r.term().line(0).wrapped);  // the text still runs on
  r << "\x1b[K";
  EXPECT_FALSE(r.term().line(0).wrapped);
  r.emu().mainLines[1]->mark = std::make_shared<Mark>();
  r.emu().mainLines[1]->wrapped = true;
  const uint64_t before = r.term().line(1).version;
  r << "\x1b[J";
  EXPECT_FALSE(r.term().line(1).wrapped);
  EXPECT_FALSE(r.term().line(1).mark);
  EXPECT_GT(r.term().line(1).version, before);
}

TEST(Csi, ErasedCellsTakeOnlyThePensBackground) {
  Rig r(4, 2);
  r << "abcd\x1b[1;3;41m\x1b[2;1H\x1b[2K\x1b[1;2H\x1b[X\x1b[@";
  const Style bg{.background = indexedColor(1)};
  EXPECT_EQ(r.styleAt(1, 0), bg);
  EXPECT_EQ(r.styleAt(1, 3), bg);
  EXPECT_EQ(r.styleAt(0, 1), bg);  // inserted
  EXPECT_EQ(r.styleAt(0, 2), bg);  // erased, then shifted right
  EXPECT_EQ(r.styleAt(0, 0), Style{});
}

TEST(Csi, ReplyBytes) {
  struct Case {
    std::string input;
    std::string reply;
  };
  const Case cases[] = {
      {"\x1b[c", "\x1b[?62;22c"},
      {"\x1b[0c", "\x1b[?62;22c"},
      {"\x1b[1c", ""},
      {"\x1b[>c", "\x1b[>1;10;0c"},
      {"\x1b[>5;6c", "\x1b[>1;10;0c"},
      {"\x1b[5n", "\x1b[0n"},
      {"\x1b[3;7H\x1b[6n", "\x1b[3;7R"},
      {"\x1b[3;7H\x1b[?6n", "\x1b[?3;7R"},
      {"\x1b[7n\x1b[?5n", ""},
      {"\x1b[6;11r\x1b[?6h\x1b[6n\x1b[?6n", "\x1b[1;1R\x1b[?1;1R"},
      {"\x1b[>q", "\x1bP>|tovrel\x1b\\"},
      {"\x1b[>0q", "\x1bP>|tovrel\x1b\\"},
      {"\x1b[18t", "\x1b[8;24;80t"},
      {"\x1b[14t\x1b[8;1;1t", ""},
      // Mode reports: 1 set, 2 reset, 0 unknown.
      {"\x1b[4$p\x1b[4h\x1b[4$p\x1b[20$p\x1b[7$p", "\x1b[4;2$y\x1b[4;1$y\x1b[20;2$y\x1b[7;0$y"},
      {"\x1b[?2026h\x1b[?2026$p\x1b[?1048$p\x1b[?9999$p", "\x1b[?2026;1$y\x1b[?1048;0$y\x1b[?9999;0$y"},
      {"\x1b[?25$p\x1b[?25l\x1b[?25$p", "\x1b[?25;1$y\x1b[?25;2$y"},
      {"\x1b[?1049h\x1b[?47$p\x1b[?1047$p\x1b[?1049$p", "\x1b[?47;1$y\x1b[?1047;1$y\x1b[?1049;1$y"},
      {"\x1b[?1000h\x1b[?1002h\x1b[?1000l\x1b[?1000$p\x1b[?1002$p", "\x1b[?1000;2$y\x1b[?1002;1$y"},
      {"\x1b[?7$p\x1b[?1$p\x1b[?1h\x1b[?1$p", "\x1b[?7;1$y\x1b[?1;2$y\x1b[?1;1$y"},
      // Keyboard flags.
      {"\x1b[?u", "\x1b[?0u"},
      {"\x1b[>1u\x1b[?u", "\x1b[?1u"},
      {"\x1b[>3u\x1b[?u", "\x1b[?1u"},
      {"\x1b[=5;1u\x1b[?u", "\x1b[?1u"},
      {"\x1b[>1u\x1b[=1;3u\x1b[?u", "\x1b[?0u"},
      {"\x1b[>0u\x1b[=1;2u\x1b[?u", "\x1b[?1u"},
      {"\x1b[>1u\x1b[=0;4u\x1b[?u", "\x1b[?1u"},
      {"\x1b[>1u\x1b[>0u\x1b[<u\x1b[?u\x1b[<5u\x1b[?u", "\x1b[?1u\x1b[?0u"},
      {"\x1b[>1u\x1b[?1049h\x1b[?u\x1b[>1u\x1b[?1049l\x1b[<u\x1b[?1049h\x1b[?u", "\x1b[?0u\x1b[?1u"},
  };
  for (const Case& c : cases) {
    Rig r;
    r << c.input;
    EXPECT_EQ(r.replies, c.reply) << ::testing::PrintToString(c.input);
  }
}

TEST(Csi, VersionReplyNamesTheTerminal) {
  std::string replies;
  Terminal t({.reply = [&](std::string_view b) { replies += b; }, .name = "norvo-test"});
  t.write("\x1b[>q");
  EXPECT_EQ(replies, "\x1bP>|norvo-test\x1b\\");
  Terminal silent;  // without a reply callback answers are dropped
  silent.write("\x1b[c\x1b[6n");
}

TEST(Csi, KeyboardStackKeepsSixteen) {
  Rig r;
  for (int i = 0; i < 17; ++i) r << (i == 0 ? "\x1b[>0u" : "\x1b[>1u");
  EXPECT_EQ(r.emu().keyboardMain.size(), 16u);
  EXPECT_EQ(r.emu().keyboardMain.front(), 1);  // the first push was dropped
  EXPECT_EQ(r.term().keyboardFlags(), 1);
}

TEST(Csi, PrivateModesSetAndReset) {
  struct Case {
    int mode;
    std::function<bool(const Terminal&)> on;
  };
  const auto& e = [](const Terminal& t) -> const detail::Emulator& { return t.emulator(); };
  const Case cases[] = {
      {1, [](const Terminal& t) { return t.cursorKeysApp(); }},
      {7, [&](const Terminal& t) { return e(t).autowrap; }},
      {9, [](const Terminal& t) { return t.mouse() == kMousePress; }},
      {12, [](const Terminal& t) { return t.cursor().blink; }},
      {25, [](const Terminal& t) { return !t.cursor().hidden; }},
      {47, [](const Terminal& t) { return t.altScreen(); }},
      {66, [](const Terminal& t) { return t.keypadApp(); }},
      {1000, [](const Terminal& t) { return t.mouse() == kMousePressRelease; }},
      {1002, [](const Terminal& t) { return t.mouse() == kMouseDrag; }},
      {1003, [](const Terminal& t) { return t.mouse() == kMouseMotion; }},
      {1004, [](const Terminal& t) { return t.focusEvents(); }},
      {1006, [](const Terminal& t) { return t.mouseSGR(); }},
      {1047, [](const Terminal& t) { return t.altScreen(); }},
      {1049, [](const Terminal& t) { return t.altScreen(); }},
      {2004, [](const Terminal& t) { return t.bracketedPaste(); }},
      {2026, [](const Terminal& t) { return t.syncOutput(); }},
  };
  for (const Case& c : cases) {
    Terminal t;
    t.write("\x1b[?" + std::to_string(c.mode) + "h");
    EXPECT_TRUE(c.on(t)) << c.mode;
    t.write("\x1b[?" + std::to_string(c.mode) + "l");
    EXPECT_FALSE(c.on(t)) << c.mode;
  }
  // Several modes in one sequence; unknown ones are skipped.
  Terminal t;
  t.write("\x1b[?1;4711;2004h");
  EXPECT_TRUE(t.cursorKeysApp());
  EXPECT_TRUE(t.bracketedPaste());
}

TEST(Csi, CursorStyle) {
  struct Case {
    int ps;
    CursorShape shape;
    bool blink;
  };
  for (const Case& c : {Case{0, kCursorBlock, true}, Case{1, kCursorBlock, true}, Case{2, kCursorBlock, false},
                        Case{3, kCursorUnderline, true}, Case{4, kCursorUnderline, false},
                        Case{5, kCursorBar, true}, Case{6, kCursorBar, false}}) {
    Terminal t;
    t.write("\x1b[6 q\x1b[" + std::to_string(c.ps) + " q");
    EXPECT_EQ(t.cursor().shape, c.shape) << c.ps;
    EXPECT_EQ(t.cursor().blink, c.blink) << c.ps;
  }
  Terminal t;
  t.write("\x1b[3 q\x1b[7 q");
  EXPECT_EQ(t.cursor().shape, kCursorUnderline);
  EXPECT_TRUE(t.cursor().blink);
}

TEST(Csi, AlternateScreens) {
  Rig r(4, 2);
  r << "main\x1b[?47h\ralt\x1b[?47l";
  EXPECT_EQ(r.row(0), "main");
  r << "\x1b[?47h";
  EXPECT_EQ(r.row(0), "alt");  // mode 47 keeps both screens
  r << "\x1b[?1047l";
  EXPECT_EQ(r.row(0), "main");
  r << "\x1b[?47h";
  EXPECT_EQ(r.row(0), "");  // leaving with 1047 cleared it
  r << "\x1b[?47l";

  // 1049 saves the main cursor, clears on entry (again too) and restores.
  r << "\x1b[2;3H\x1b[?1049hxy";
  EXPECT_EQ(r.row(1), "  xy");
  r << "\x1b[1;1H\x1b[?1049h";
  EXPECT_EQ(r.row(1), "");
  r << "\x1b[?1049l";
  EXPECT_EQ(r.row(0), "main");
  EXPECT_EQ(r.term().cursor().row, 1);
  EXPECT_EQ(r.term().cursor().column, 2);
  r << "\x1b[1;1H\x1b[?1049l";  // on the main screen: nothing
  EXPECT_EQ(r.term().cursor().row, 0);

  // 1048 saves and restores without switching.
  r << "\x1b[2;2H\x1b[?1048h\x1b[H\x1b[?1048l";
  EXPECT_EQ(r.term().cursor().row, 1);
  EXPECT_EQ(r.term().cursor().column, 1);
}

TEST(Csi, SoftReset) {
  Rig r(10, 5);
  r << "\x1b[2;4r\x1b[?6h\x1b[?7l\x1b[4h\x1b[20h\x1b[?1h\x1b=\x1b[?25l\x1b[1;31m\x1b(0\x0E\x1b" "7"
    << "\x1b[?1002h\x1b[?2004h\x1b[5 q\x1b[>1u\x1b[3g\x1b[3;5H";
  r << "\x1b[!p";
  const auto& e = r.emu();
  EXPECT_FALSE(e.cursorHidden);
  EXPECT_FALSE(e.originMode);
  EXPECT_TRUE(e.autowrap);
  EXPECT_FALSE(e.insertMode);
  EXPECT_FALSE(e.cursorKeysApp);
  EXPECT_FALSE(e.keypadApp);
  EXPECT_EQ(e.top, 0);
  EXPECT_EQ(e.bottom, 4);
  EXPECT_EQ(e.pen, Style{});
  EXPECT_EQ(e.gl, 0);
  EXPECT_EQ(e.charsets[1], detail::kCharsetAscii);
  EXPECT_FALSE(e.savedMain.valid);
  // Kept: position, newline mode, mouse, paste, cursor style, keyboard, tabs.
  EXPECT_EQ(e.cx, 4);
  EXPECT_EQ(e.cy, 3);  // row 3 of the region, 1-based, on screen row 3
  EXPECT_TRUE(e.newlineMode);
  EXPECT_EQ(e.mouse, kMouseDrag);
  EXPECT_TRUE(e.bracketedPaste);
  EXPECT_EQ(e.cursorShape, kCursorBar);
  EXPECT_EQ(e.keyboardMain.size(), 1u);
  r << "\r\t";
  EXPECT_EQ(e.cx, 9);  // no tab stops came back
}

}  // namespace
}  // namespace norvo::term
