#include "terminalkit/terminal_grid.h"

#include <gtest/gtest.h>

#include <cmath>

namespace norvo::terminalkit {
namespace {

TEST(CellMetrics, Table) {
  struct Case {
    double fontSize, scale, spacing, advance;
    double pixel, thickness, cellWidth, cellHeight;
  };
  // Natural height 10 (ascent 8, descent 2) throughout.
  const double nan = std::nan("");
  const Case cases[] = {
      {13, 2, 1, 7.8, 0.5, 1, 8.0, 10},   // 7.8 points at scale 2: 16 pixels
      {13, 1, 1, 7.8, 1, 1, 8, 10},       // and at scale 1
      {19.5, 1, 1, 7.8, 1, 2, 8, 10},     // 1.5 rounds up
      {6, 1, 1, 7.8, 1, 1, 8, 10},        // never thinner than one point
      {13, 0.5, 1, 7.2, 1, 1, 8, 10},     // a scale below 1 counts as 1
      {13, 1, 1.5, 7.8, 1, 1, 8, 12},     // spacing clamped to 1.2
      {13, 1, 0.5, 7.8, 1, 1, 8, 9},      // and to 0.9
      {13, 1, nan, 7.8, 1, 1, 8, 10},     // not a number: 1
      {13, 2, 1.05, 7.8, 0.5, 1, 8, 10.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fontSize << " " << c.scale << " " << c.spacing);
    const TerminalCellMetrics m = TerminalCellMetrics::make(c.fontSize, c.scale, c.spacing, {c.advance, 8, 2, 0});
    EXPECT_EQ(m.pixel, c.pixel);
    EXPECT_EQ(m.lineThickness, c.thickness);
    EXPECT_DOUBLE_EQ(m.cellWidth, c.cellWidth);
    EXPECT_DOUBLE_EQ(m.cellHeight, c.cellHeight);
  }
}

TEST(CellMetrics, HalfTheExtraHeightGoesAboveTheAscentOnWholePixels) {
  // Natural 15.3 at scale 2 makes a 15.5-point cell; (0.2 / 2 + 12) is 24.2
  // pixels, taken to 24.
  const TerminalCellMetrics m = TerminalCellMetrics::make(13, 2, 1, {7.8, 12, 3, 0.3});
  EXPECT_DOUBLE_EQ(m.cellHeight, 15.5);
  EXPECT_DOUBLE_EQ(m.ascent, 12);
  const TerminalCellMetrics tall = TerminalCellMetrics::make(13, 1, 1.2, {7.8, 12, 3, 0});
  EXPECT_DOUBLE_EQ(tall.cellHeight, 18);
  EXPECT_DOUBLE_EQ(tall.ascent, 14);  // 1.5 + 12 = 13.5, halves away from zero
}

TEST(CellMetrics, ContentSizeAddsTheInsetTwice) {
  TerminalCellMetrics m;
  m.cellWidth = 8;
  m.cellHeight = 17;
  EXPECT_EQ(TerminalGrid::contentSize(80, 24, m), (TerminalSize{652, 420}));
  EXPECT_EQ(TerminalGrid::contentSize(0, 0, m), (TerminalSize{12, 12}));
}

TEST(CellMetrics, RealTypefaceGivesWholePixelCells) {
  TerminalTypeface typeface;
  typeface.font = TerminalFontChoice(TerminalFontChoice::Kind::jetBrainsMono);
  const TerminalCellMetrics m = TerminalCellMetrics::forTypeface(typeface, 13, 2);
  EXPECT_EQ(std::fmod(m.cellWidth * 2, 1), 0);
  EXPECT_EQ(std::fmod(m.cellHeight * 2, 1), 0);
  EXPECT_EQ(std::fmod(m.ascent * 2, 1), 0);
  EXPECT_GT(m.cellWidth, 7);
  EXPECT_LT(m.ascent, m.cellHeight);
}

TEST(Grid, ColumnsFollowTheEmulator) {
  struct Case {
    char32_t scalar;
    int columns;
  };
  const Case cases[] = {
      {U'a', 1},      {U'\u0301', 0},  {U'\u200D', 0},    {U'\u1160', 0}, {U'\u4E2D', 2},
      {U'\uAC00', 2}, {U'\uFF21', 2},  {U'\U0001F600', 2},
      // Programs draw these over two columns, although older lists of wide
      // ranges leave them out.
      {U'\U0001F680', 2}, {U'\u231A', 2},
      {U'\u2500', 1}, {U'\uE0B0', 1},
  };
  for (const Case& c : cases) EXPECT_EQ(TerminalGrid::columns(c.scalar), c.columns) << std::hex << static_cast<std::uint32_t>(c.scalar);
}

}  // namespace
}  // namespace norvo::terminalkit
