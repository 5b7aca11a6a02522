// Scrolling, the history, the screens, resets and the compaction of the
// intern tables.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <re2/re2.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/term/osc_test_support.h"

namespace norvo::term {
namespace {

using testing::Rig;

std::string lines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += (i > from ? "\r\n" : "") + std::to_string(i);
  return s;
}

TEST(Scroll, OnlyTheWholeMainScreenFeedsTheHistory) {
  struct Case {
    const char* name;
    std::string input;
    uint64_t scrolled;
    std::string oldest;
  };
  const Case cases[] = {
      {"line feeds in a region", "\x1b[3;11r\x1b[11;1H\n\n\n", 0, ""},
      {"scroll up over the screen", lines(0, 23) + "\x1b[5S", 5, "0"},
      {"scroll up in a region", lines(0, 23) + "\x1b[2;24r\x1b[5S", 0, ""},
      {"delete lines at the top", lines(0, 23) + "\x1b[H\x1b[5M", 0, ""},
      {"the alternate screen", "\x1b[?1049h" + lines(0, 30), 0, ""},
      {"reverse index", "\x1bM\x1bM", 0, ""},
  };
  for (const Case& c : cases) {
    Rig r;
    r << c.input;
    EXPECT_EQ(r.term().scrolled(), c.scrolled) << c.name;
    ASSERT_EQ(r.term().historyLen(), static_cast<int64_t>(c.scrolled)) << c.name;
    if (c.scrolled > 0) {
      EXPECT_EQ(r.term().cellText(r.term().historyLine(0).cells[0]), c.oldest) << c.name;
    }
  }
}

// Rows that printing knows to be plain ASCII of one look go into the
// history without a look at each cell: whatever wrote them, what was kept
// is what the screen showed.
TEST(Scroll, KeptRowsAreWhatTheScreenShowed) {
  struct Case {
    const char* name;
    std::string input;
  };
  const Case cases[] = {
      {"plain text", "hello world"},
      {"overwritten shorter", "hello world\rhi"},
      {"a look changed in the row", "abc\x1b[31mdef\x1b[m"},
      {"overwritten in another look", "abcdef\r\x1b[1mxy\x1b[m"},
      {"text past a gap", "ab\x1b[10Gcd"},
      {"text past a gap in colour", "\x1b[32mab\x1b[10Gcd\x1b[m"},
      {"erased to the end, then printed", "abcdef\x1b[3G\x1b[Kxy"},
      {"erased from the start", "abcdef\x1b[4G\x1b[1K"},
      {"erased in a colour, then printed", "\x1b[44m\x1b[2K\x1b[mab"},
      {"a mark on a letter", "abc\xcc\x81" "def"},
      {"a wide character", "ab\xe4\xb8\xad" "cd"},
      {"a wide character overwritten", "\xe4\xb8\xad\rab"},
      {"inserted", "abcdef\r\x1b[4hXY\x1b[4l"},
      {"characters deleted", "abcdef\r\x1b[2P"},
      {"wrapped", "01234567890123456789abcde"},
      {"line graphics", "\x1b(0qqq\x1b(B"},
      {"one character at a time", "a\x1b[31mb\x1b[mc"},
      {"repeated", "ab\x1b[3b"},
      {"a tab", "a\tb"},
      {"alignment pattern", "\x1b#8"},
  };
  for (const Case& c : cases) {
    Rig r(20, 4);
    r << c.input;
    std::vector<Line> shown;
    for (int64_t y = 0; y < 4; ++y) {
      Line l = r.term().line(y);
      EXPECT_TRUE(detail::Emulator::plainRecordHolds(l)) << c.name << ", row " << y;
      while (!l.cells.empty() && l.cells.back().isZero()) l.cells.pop_back();
      shown.push_back(std::move(l));
    }
    const int64_t before = r.term().historyLen();
    r << "\x1b[4;1H\n\n\n\n";
    ASSERT_EQ(r.term().historyLen(), before + 4) << c.name;
    for (int64_t y = 0; y < 4; ++y) {
      const Line kept = r.term().historyLine(before + y);
      EXPECT_TRUE(kept.cells == shown[static_cast<size_t>(y)].cells) << c.name << ", row " << y;
      EXPECT_EQ(kept.wrapped, shown[static_cast<size_t>(y)].wrapped) << c.name << ", row " << y;
    }
  }
}

// Whole lines that scroll are taken a run at a time, most of them straight
// into the history; written a byte at a time, each goes through a row of
// the screen. Both leave the same screen, cursor, history and count of
// lines scrolled, whatever comes before, between or after the run.
TEST(Scroll, RunsOfLinesEndAsLinesOneByOne) {
  std::string many, exact, coloured;
  for (int i = 0; i < 40; ++i) many += "line " + std::to_string(i) + "\r\n";
  for (int i = 0; i < 12; ++i) exact += std::string(20, static_cast<char>('a' + i)) + "\r\n";
  for (int i = 0; i < 12; ++i) coloured += "\x1b[3" + std::to_string(i % 8) + "m" + std::to_string(i) + " in colour\r\n";
  struct Case {
    const char* name;
    std::string input;
    int64_t rows = 4;
    int64_t history = 100;
    bool trigger = false;
  };
  const Case cases[] = {
      {"after a prompt", "$ cat log\r\n" + many + "$ "},
      {"fewer lines than rows", "$ cat\r\none\r\ntwo\r\n"},
      {"as many as rows", "a\r\nb\r\nc\r\nd\r\n"},
      {"empty lines among them", "x\r\n" + many + "\r\n\r\n" + many},
      {"lines as wide as the screen", exact},
      {"a line wider than the screen", many + std::string(30, 'w') + "\r\n" + many},
      {"text after the last line break", many + "no end"},
      {"in colour", "\x1b[1;33m" + many + "\x1b[m" + many},
      {"a look per line", coloured},
      {"on a coloured background", "\x1b[44m" + many + "\x1b[m"},
      {"a character after a run, repeated", many + "z\x1b[3b"},
      {"a run repeated", many + "\x1b[3b"},
      {"UTF-8 amid the lines", many + "caf\xc3\xa9\r\n" + many},
      {"a prompt mark amid the lines", many + "\x1b]133;A\x07$ \r\n" + many},
      {"a mark on the row the lines start on", many + "\x1b]133;A\x07" + many},
      {"a scroll region", "\x1b[2;3r\x1b[3;1H" + many},
      {"the alternate screen", "\x1b[?1049h" + many + "\x1b[?1049l" + many},
      {"insert mode", "\x1b[4h" + many},
      {"line graphics", "\x1b(0" + many + "\x1b(B"},
      {"a cursor left mid-screen", "\x1b[2;1H" + many},
      {"one row", many, 1},
      {"a short history", many, 4, 5},
      {"no history", many, 4, -1},
      {"a trigger on every line", many, 4, 100, true},
  };
  // A row without cells reads as one of zero cells.
  auto same = [](Line a, Line b) {
    for (Line* l : {&a, &b})
      while (!l->cells.empty() && l->cells.back().isZero()) l->cells.pop_back();
    return a.cells == b.cells && a.wrapped == b.wrapped && !a.mark == !b.mark;
  };
  for (const Case& c : cases) {
    std::vector<std::string> matched[2];
    Terminal whole({.columns = 20, .rows = c.rows, .historyLimit = c.history,
                    .triggered = [&](const Triggered& t) { matched[0].push_back(t.line); }});
    Terminal split({.columns = 20, .rows = c.rows, .historyLimit = c.history,
                    .triggered = [&](const Triggered& t) { matched[1].push_back(t.line); }});
    if (c.trigger) {
      for (Terminal* t : {&whole, &split})
        t->setTriggers({Trigger{"line", std::make_shared<re2::RE2>("line [0-9]+"), false, true}});
    }
    whole.write(c.input);
    for (char ch : c.input) split.write(std::string_view(&ch, 1));
    EXPECT_EQ(whole.cursor(), split.cursor()) << c.name;
    EXPECT_EQ(whole.scrolled(), split.scrolled()) << c.name;
    EXPECT_EQ(matched[0], matched[1]) << c.name;
    if (c.trigger) {
      EXPECT_EQ(matched[0].size(), 40u) << c.name;
    }
    for (int64_t y = 0; y < c.rows; ++y) EXPECT_TRUE(same(whole.line(y), split.line(y))) << c.name << ", row " << y;
    ASSERT_EQ(whole.historyLen(), split.historyLen()) << c.name;
    for (int64_t i = 0; i < whole.historyLen(); ++i) {
      EXPECT_TRUE(same(whole.historyLine(i), split.historyLine(i))) << c.name << ", history line " << i;
    }
  }
}

TEST(Scroll, EraseHistory) {
  Rig r(10, 2);
  r << lines(0, 5);
  ASSERT_EQ(r.term().historyLen(), 4);
  r << "\x1b[?1049h\x1b[3J";
  EXPECT_EQ(r.term().historyLen(), 4);  // not from the alternate screen
  EXPECT_EQ(r.term().historyClears(), 0u);
  r << "\x1b[?1049l\x1b[3J";
  EXPECT_EQ(r.term().historyLen(), 0);
  EXPECT_EQ(r.term().historyClears(), 1u);
  EXPECT_EQ(r.term().scrolled(), 4u);
  EXPECT_EQ(r.row(1), "5");  // the screen stays
  r << "\r\n6\r\n7";
  EXPECT_EQ(r.term().historyLen(), 2);
}

TEST(Scroll, FullResetKeepsHistoryAndDirectoriesOnly) {
  Rig r(10, 3);
  r << lines(0, 4) << "\x1b]7;file:///tmp\x07\x1b]2;title\x07\x1b]7501;id=a:state=working\x07";
  r << "\x1b[?1h\x1b[?1002h\x1b[5 q\x1b[>1u\x1b[?1049h\x1b[>1u\x1b[2;3r\x1b[1;31m\x1b[?25l";
  ASSERT_EQ(r.term().status().state, "working");
  r << "\x1b" "c";
  const Terminal& t = r.term();
  EXPECT_FALSE(t.altScreen());
  EXPECT_EQ(r.row(0), "");
  EXPECT_EQ(t.historyLen(), 2);
  EXPECT_EQ(t.workingDirectory(), "/tmp");
  EXPECT_EQ(t.title(), "");
  EXPECT_EQ(t.status().state, "");
  EXPECT_TRUE(r.emu().keyboardMain.empty());
  EXPECT_TRUE(r.emu().keyboardAlt.empty());
  EXPECT_EQ(t.modeSequences(), "\x1b]7;file:///tmp\x07");
  EXPECT_EQ(t.cursor(), Cursor{});
  EXPECT_EQ(r.emu().bottom, 2);
  r << "x";
  EXPECT_EQ(r.styleAt(0, 0), Style{});
}

TEST(Scroll, AlignmentUsesThePen) {
  Rig r(3, 2);
  r << "\x1b[2;2r\x1b[1m\x1b[2;2H\x1b#8";
  EXPECT_EQ(r.row(0), "EEE");
  EXPECT_EQ(r.styleAt(1, 2), Style{.attrs = kAttrBold});
  EXPECT_EQ(r.term().cursor(), Cursor{});
  EXPECT_EQ(r.emu().top, 0);
  EXPECT_EQ(r.emu().bottom, 1);
}

// Output that keeps more distinct decors alive than the table's first limit
// (a truecolor underline colour per cell) must not compact again after
// every write: each compaction raises the limit to twice what is still in use.
TEST(Scroll, CompactionLimitFollowsTheLiveDecors) {
  Terminal t({.columns = 100, .rows = 10, .historyLimit = 1000});
  const auto& e = t.emulator();
  auto paint = [&](int from, int count) {
    std::string s;
    for (int i = from; i < from + count; ++i) {
      s += fmt::format("\x1b[58;2;{};{};{}mX", i >> 16 & 0xFF, i >> 8 & 0xFF, i & 0xFF);
      if (s.size() > 4096) {
        t.write(s);
        s.clear();
      }
    }
    t.write(s);
  };
  paint(0, 80000);  // 800 lines, all kept
  ASSERT_EQ(e.compactions, 1u);
  const size_t live = e.decors.size();
  EXPECT_GT(live, detail::kMaxDecors);
  EXPECT_GE(e.decorLimit, 2 * detail::kMaxDecors);
  for (int i = 0; i < 200; ++i) t.write("\x1b[mx");
  EXPECT_EQ(e.compactions, 1u);

  // Once the decors are gone (decors on the alternate screen stay alive only
  // while on it), the next compaction lowers the limit again.
  t.write("\x1b[2J\x1b[3J\x1b[?1049h");
  paint(1 << 20, static_cast<int>(e.decorLimit - e.decors.size()) + 1);
  EXPECT_EQ(e.compactions, 2u);
  EXPECT_EQ(e.decorLimit, detail::kMaxDecors);
  // What is on the screen still reads the same.
  EXPECT_EQ(t.style(t.line(t.cursor().row).cells[0]).underlineColor & kColorKindMask, kColorRGB);
}

// A colour pair per cell (truecolor pictures) stays in the cells, on the
// screen and through the history, and never reaches the decor table.
TEST(Scroll, CellColoursLeaveTheDecorTableAlone) {
  Terminal t({.columns = 100, .rows = 10, .historyLimit = 1000});
  const auto colour = [](int i, int salt) { return rgbColor(i >> 8 & 0xFF, i & 0xFF, salt); };
  std::string s = "\x1b[1m";
  constexpr int kCells = 80000;  // 800 lines
  for (int i = 0; i < kCells; ++i)
    s += fmt::format("\x1b[38;2;{};{};1;48;2;{};{};2mX", i >> 8 & 0xFF, i & 0xFF, i >> 8 & 0xFF, i & 0xFF);
  t.write(s + "\x1b[m");
  const auto& e = t.emulator();
  EXPECT_EQ(e.decors.size(), 2u) << "none and bold";
  EXPECT_EQ(e.compactions, 0u);
  ASSERT_EQ(t.historyLen(), 790);
  for (int64_t line : {0, 400, 789}) {
    for (int64_t x : {0, 57, 99}) {
      const int i = static_cast<int>(line * 100 + x);
      EXPECT_EQ(t.style(t.historyLine(line).cells[static_cast<size_t>(x)]),
                (Style{.foreground = colour(i, 1), .background = colour(i, 2), .attrs = kAttrBold}))
          << line << " " << x;
    }
  }
  EXPECT_EQ(t.style(t.line(t.cursor().row).cells[99]).background, colour(kCells - 1, 2));
}

}  // namespace
}  // namespace norvo::term
