// Text attributes and colours of the pen.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/term/osc_test_support.h"

namespace norvo::term {
namespace {

using testing::Rig;

TEST(Sgr, Pen) {
  struct Case {
    std::string input;
    Style want;
  };
  const Style bold{.attrs = kAttrBold};
  const Case cases[] = {
      {"\x1b[1;2;3;5;7;8;9;53m", Style{.attrs = kAttrBold | kAttrFaint | kAttrItalic | kAttrBlink | kAttrInverse |
                                                kAttrInvisible | kAttrStrikethrough | kAttrOverline}},
      {"\x1b[6m", Style{.attrs = kAttrBlink}},
      {"\x1b[1;2;3;5;7;8;9;53m\x1b[23;25;27;28;29;55m", Style{.attrs = kAttrBold | kAttrFaint}},
      {"\x1b[1;22m", Style{}},
      {"\x1b[2;1;22m", Style{}},
      {"\x1b[1;31;42;4m\x1b[m", Style{}},
      {"\x1b[1;31;42;4m\x1b[0m", Style{}},
      {"\x1b[1;31;42;4m\x1b[;m", Style{}},  // an empty parameter reads 0
      // Underline kinds.
      {"\x1b[4m", Style{.underline = kUnderlineSingle}},
      {"\x1b[4:3m", Style{.underline = kUnderlineCurly}},
      {"\x1b[4:4m", Style{.underline = kUnderlineDotted}},
      {"\x1b[4:5m", Style{.underline = kUnderlineDashed}},
      {"\x1b[4m\x1b[4:0m", Style{}},
      {"\x1b[4:9m", Style{.underline = kUnderlineSingle}},
      {"\x1b[21m", Style{.underline = kUnderlineDouble}},
      {"\x1b[4:2m\x1b[24m", Style{}},
      {"\x1b[1:2m", bold},  // a sub-parameter of anything else is skipped
      // Basic and bright colours.
      {"\x1b[31;47m", Style{.foreground = indexedColor(1), .background = indexedColor(7)}},
      {"\x1b[95;103m", Style{.foreground = indexedColor(13), .background = indexedColor(11)}},
      {"\x1b[95;103m\x1b[39;49m", Style{}},
      // Extended colours, semicolon form.
      {"\x1b[38;5;300m", Style{.foreground = indexedColor(255)}},
      {"\x1b[48;5;17m", Style{.background = indexedColor(17)}},
      {"\x1b[38;2;10;20;30m", Style{.foreground = rgbColor(10, 20, 30)}},
      {"\x1b[38;2;999;0;20;1m", Style{.foreground = rgbColor(255, 0, 20), .attrs = kAttrBold}},
      {"\x1b[31m\x1b[38;5m", Style{}},             // index missing: the default colour
      {"\x1b[31m\x1b[38;2;1;2m", Style{}},         // too few: the default colour
      {"\x1b[31m\x1b[38;7;1m", Style{}},           // unknown kind: the rest is used up, no bold
      {"\x1b[31m\x1b[38m", Style{.foreground = indexedColor(1)}},  // nothing follows: unchanged
      {"\x1b[38;5;1;1m", Style{.foreground = indexedColor(1), .attrs = kAttrBold}},
      // Colon form.
      {"\x1b[38:2::10:20:30m", Style{.foreground = rgbColor(10, 20, 30)}},
      {"\x1b[38:2:10:20:30m", Style{.foreground = rgbColor(10, 20, 30)}},
      {"\x1b[38:2:0:10:20:30:1m", Style{.foreground = rgbColor(10, 20, 30)}},  // extra values used up
      {"\x1b[48:5:300;1m", Style{.background = indexedColor(255), .attrs = kAttrBold}},
      {"\x1b[31m\x1b[38:5m", Style{}},
      {"\x1b[31m\x1b[38:2:1:2m", Style{}},
      {"\x1b[31m\x1b[38:9:1:2:3m", Style{}},
      // Underline colour.
      {"\x1b[58;5;4m", Style{.underlineColor = indexedColor(4)}},
      {"\x1b[58:2::1:2:3m", Style{.underlineColor = rgbColor(1, 2, 3)}},
      {"\x1b[58;5;4m\x1b[59m", Style{}},
      // Ignored values.
      {"\x1b[1;10;20;26;51;54;60;73;108m", bold},
  };
  for (const Case& c : cases) {
    Rig r;
    r << c.input;
    EXPECT_EQ(r.emu().pen, c.want) << ::testing::PrintToString(c.input);
  }
}

TEST(Sgr, OnlyTheFirst32ParametersApply) {
  Rig r;
  std::string seq = "\x1b[";
  for (int i = 0; i < 31; ++i) seq += "0;";
  seq += "1;3m";  // the 32nd parameter is 1, the 33rd is not seen
  r << seq;
  EXPECT_EQ(r.emu().pen, Style{.attrs = kAttrBold});
}

TEST(Sgr, ResetKeepsTheHyperlink) {
  Rig r;
  r << "\x1b]8;;https://example.com\x1b\\\x1b[1;31mA\x1b[mB\x1b[0mC";
  for (int64_t x : {1, 2}) {
    EXPECT_EQ(r.linkAt(0, x), "https://example.com");
    EXPECT_EQ(r.styleAt(0, x), Style{.link = r.styleAt(0, x).link}) << "nothing but the link";
  }
  EXPECT_EQ(r.styleAt(0, 0).attrs, kAttrBold);
}

// Colours live in the cells, so only a change of the rest of the look asks
// for the pen's decor to be interned again.
TEST(Sgr, SameDecorKeepsTheCachedPenId) {
  Rig r;
  r << "\x1b[1;31mA";
  ASSERT_TRUE(r.emu().penDecorValid);
  r << "\x1b[31;1m";
  EXPECT_TRUE(r.emu().penDecorValid);
  r << "\x1b[32;48;2;1;2;3mB";
  EXPECT_TRUE(r.emu().penDecorValid) << "colours alone";
  r << "\x1b[4m";
  EXPECT_FALSE(r.emu().penDecorValid);
  r << "C";
  EXPECT_EQ(r.styleAt(0, 1), (Style{.foreground = indexedColor(2), .background = rgbColor(1, 2, 3), .attrs = kAttrBold}));
  EXPECT_EQ(r.styleAt(0, 2), (Style{.foreground = indexedColor(2), .background = rgbColor(1, 2, 3), .attrs = kAttrBold,
                                    .underline = kUnderlineSingle}));
}

// The plain form the parser hands over whole and the sequence collected
// byte by byte give the same looks: random parameter lists (colours cut
// short, empty and huge values, past 32 parameters, sub-parameters, lists
// of truecolor colours alone or followed by more) fed once in one piece and
// once a byte at a time.
TEST(Sgr, PlainFormMatchesTheCollectedSequence) {
  std::mt19937 rng(19);
  const int kValues[] = {0, 1, 2, 3, 4, 5, 7, 9, 21, 22, 24, 27, 31, 38, 38, 38, 39, 44, 48, 48, 49,
                         53, 55, 58, 59, 95, 104, 255, 256, 99999, 100000, 7777777};
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  std::string out;
  for (int cell = 0; cell < 4000; ++cell) {
    out += "\x1b[";
    const int count = pick(8) == 0 ? 30 + pick(6) : pick(9);
    for (int groups = pick(4) == 0 ? 1 + pick(3) : 0; groups > 0; --groups) {
      out += pick(2) == 0 ? "38;2" : "48;2";
      for (int c = 0; c < 3; ++c) out.append(";").append(std::to_string(pick(10) == 0 ? 300 : pick(256)));
      if (groups > 1 || count > 0) out += ';';
    }
    for (int i = 0; i < count; ++i) {
      if (i > 0) out += pick(40) == 0 ? ':' : ';';
      if (pick(12) == 0) continue;  // empty
      out += std::to_string(pick(3) == 0 ? pick(256) : kValues[pick(std::size(kValues))]);
    }
    out += 'm';
    out += static_cast<char>('a' + cell % 26);
  }
  Terminal whole({.columns = 40, .rows = 10, .historyLimit = 200});
  Terminal bytes({.columns = 40, .rows = 10, .historyLimit = 200});
  whole.write(out);
  for (char c : out) bytes.write(std::string_view(&c, 1));
  ASSERT_EQ(whole.historyLen(), bytes.historyLen());
  auto same = [&](const Line& a, const Line& b) {
    ASSERT_EQ(a.cells.size(), b.cells.size());
    for (size_t x = 0; x < a.cells.size(); ++x)
      ASSERT_EQ(whole.style(a.cells[x]), bytes.style(b.cells[x])) << "cell " << x;
  };
  for (int64_t i = 0; i < whole.historyLen(); ++i) same(whole.historyLine(i), bytes.historyLine(i));
  for (int64_t y = 0; y < whole.rows(); ++y) same(whole.line(y), bytes.line(y));
}

}  // namespace
}  // namespace norvo::term
