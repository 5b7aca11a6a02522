/*
 * Checks row layout from its small helpers up to whole rows. Builder functions make themes, runs,
 * styles and requests with easily recognised colours, and a fixture feeds them through layoutRow
 * with a shared style list and contrast cache. Expectations compare piece texts, columns and
 * colours, so a wrong cut and a wrong colour show up separately.
 */
#include "terminalkit/row_layout.h"

#include <gtest/gtest.h>

namespace norvo::terminalkit {
namespace {

using Flags = TerminalStyle::Flags;

constexpr Rgb kForeground = 0xDDDDDD, kBackground = 0x101010, kSelection = 0x3050A0, kSelectionText = 0xFFFF00;

TerminalThemeColors theme(bool selection, bool selectionText) {
  TerminalThemeColors t;
  t.foreground = kForeground;
  t.background = kBackground;
  // Each entry is a grey whose three channels equal its index; entry 1 is then replaced by pure
  // red, so a palette lookup cannot be mistaken for a theme colour.
  for (int i = 0; i < 256; ++i) t.palette[static_cast<std::size_t>(i)] = static_cast<Rgb>(i * 0x010101);
  t.palette[1] = 0xFF0000;
  if (selection) t.selection = kSelection;
  if (selectionText) t.selectionText = kSelectionText;
  return t;
}

// Cells are set to the scalar count, which holds for plain text but not for combining marks; tests
// using those overwrite cells afterwards. The count must be taken before the text is moved away.
TerminalRun styledRun(std::string text, int column, int style = 0, bool wide = false) {
  TerminalRun r;
  r.cells = static_cast<int>(scalarsOf(text).size());
  r.text = std::move(text);
  r.column = column;
  r.style = style;
  r.wide = wide;
  return r;
}

TerminalStyle styleWith(Flags flags, std::optional<TerminalColor> fg = {}, std::optional<TerminalColor> bg = {}) {
  TerminalStyle s;
  s.flags = flags;
  s.foreground = fg;
  s.background = bg;
  return s;
}

TEST(StyleColors, ThemeInverseAndPalette) {
  const TerminalThemeColors t = theme(false, false);
  const auto plain = styleColors(TerminalStyle{}, t);
  EXPECT_EQ(plain.text.rgb, kForeground);
  EXPECT_FALSE(plain.background);

  // With no colours of its own, the style resolves to 0xDDDDDD on the theme's 0x101010, and the
  // swap exchanges the two.
  const auto inverse = styleColors(styleWith(Flags::kInverse), t);
  EXPECT_EQ(inverse.text.rgb, kBackground);  // inverse without colours: text in the theme background
  ASSERT_TRUE(inverse.background);
  EXPECT_EQ(inverse.background->rgb, kForeground);

  // Index 1 resolves to red before the swap, so red ends up as the background and the direct
  // colour as the text.
  const auto coloured = styleColors(styleWith(Flags::kInverse, TerminalColor::index(1), TerminalColor::rgb(0x123456)), t);
  EXPECT_EQ(coloured.text.rgb, 0x123456u);
  EXPECT_EQ(coloured.background->rgb, 0xFF0000u);
}

TEST(SplitRun, CutsOnlyOnCharacterBoundaries) {
  struct Case {
    TerminalRun run;
    std::vector<int> cuts;
    std::vector<std::pair<std::string, int>> pieces;  // text, column
  };
  TerminalRun cluster = styledRun("e\u0301", 3);
  cluster.cells = 1;
  cluster.cluster = true;
  TerminalRun marks = styledRun("ae\u0301b", 0);
  marks.cells = 3;  // three cells, four scalars: never cut
  // In the first case the run covers columns 2 to 7. Cuts 4, 5 and 6 become offsets 2, 3 and 4;
  // the second 4 is a duplicate, 2 and 8 are the run's own edges, and 99 lies outside. In the wide
  // case, 12 and 16 become offsets 1 and 3, while 11 and 15 fall inside characters.
  const Case cases[] = {
      {styledRun("abcdef", 2), {4, 5, 6, 4, 2, 8, 99}, {{"ab", 2}, {"c", 4}, {"d", 5}, {"ef", 6}}},
      {styledRun("abc", 0), {}, {{"abc", 0}}},
      {styledRun("x", 5), {5, 6}, {{"x", 5}}},
      {cluster, {3, 4}, {{"e\u0301", 3}}},
      {marks, {1, 2}, {{"ae\u0301b", 0}}},
      // Wide: a cut inside a character's two columns is ignored.
      {styledRun("漢字仮名", 10, 0, true), {11, 12, 15, 16}, {{"漢", 10}, {"字仮", 12}, {"名", 16}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run.text);
    const std::vector<TerminalRun> pieces = splitRun(c.run, c.cuts);
    // Stops this test on a mismatch, because the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(pieces.size(), c.pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i].text, c.pieces[i].first);
      EXPECT_EQ(pieces[i].column, c.pieces[i].second);
      EXPECT_EQ(pieces[i].wide, c.run.wide);
      // Runs returned whole may hold more scalars than cells, as the cluster and marks cases do,
      // so the equality is checked only for runs that were cut.
      if (c.pieces.size() > 1) {
        EXPECT_EQ(pieces[i].cells, static_cast<int>(scalarsOf(pieces[i].text).size()));
      }
    }
  }
}

struct Laid {
  std::vector<TerminalRowPiece> pieces;
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& p : pieces) out.push_back(p.run.text);
    return out;
  }
};

// The defaults leave out selection and cursor, and a minimum contrast of 1 turns adjustment off,
// so each test switches on just what it examines.
TerminalRowRequest request(std::optional<std::pair<int, int>> selection = {}, std::optional<int> cursor = {},
                           double minimumContrast = 1) {
  TerminalRowRequest r;
  r.columns = 80;
  r.selection = selection;
  r.cursorColumn = cursor;
  r.minimumContrast = minimumContrast;
  return r;
}

class RowLayout : public ::testing::Test {
 protected:
  Laid lay(const TerminalLine& line, const TerminalThemeColors& t, TerminalRowRequest request) {
    return {layoutRow(line, styles, t, request, contrast)};
  }
  // Tests refer to these by position: 0 is plain, 1 is faint red through the palette, 2 is bold
  // and italic. Pieces keep pointers into this list, so it must not change while they are in use.
  std::vector<TerminalStyle> styles = {TerminalStyle{}, styleWith(Flags::kFaint, TerminalColor::index(1)),
                                       styleWith({Flags::kBold, Flags::kItalic})};
  TerminalContrastCache contrast;
};

TEST_F(RowLayout, CursorCutsOnlyWithLigatures) {
  TerminalLine line;
  // The second run starts beyond the 80 columns of the request, so it must be missing from both
  // results.
  line.runs = {styledRun("a->b", 0), styledRun("zz", 90)};
  // The cursor at column 2 asks for cuts at 2, 3 and 4. The last is the end of the four-cell run
  // and has no effect, leaving three pieces.
  TerminalRowRequest cursor = request({}, 2);
  EXPECT_EQ(lay(line, theme(false, false), cursor).texts(), std::vector<std::string>{"a->b"});
  cursor.ligatures = true;
  // The cursor column and the two after it: a ligature cannot reach over it.
  EXPECT_EQ(lay(line, theme(false, false), cursor).texts(), (std::vector<std::string>{"a-", ">", "b"}));
}

TEST_F(RowLayout, SelectionModes) {
  TerminalLine line;
  line.runs = {styledRun("abcd", 0)};
  // The range is half open: cuts at 1 and 3 select "bc" and leave "d" outside.
  const TerminalRowRequest selected = request(std::pair{1, 3});

  // Selection text colour: the selected piece is cut out and recoloured.
  Laid a = lay(line, theme(true, true), selected);
  ASSERT_EQ(a.texts(), (std::vector<std::string>{"a", "bc", "d"}));
  EXPECT_EQ(a.pieces[0].glyph.rgb, kForeground);
  EXPECT_EQ(a.pieces[1].glyph.rgb, kSelectionText);

  // Neither colour: selected text takes the cell's background (inverse video).
  Laid b = lay(line, theme(false, false), selected);
  ASSERT_EQ(b.texts().size(), 3u);
  EXPECT_EQ(b.pieces[1].glyph.rgb, kBackground);

  // A selection colour alone keeps the text's colours and cuts nothing.
  Laid c = lay(line, theme(true, false), selected);
  ASSERT_EQ(c.texts(), std::vector<std::string>{"abcd"});
  // The uncut run starts at column 0, left of the selection, so it is coloured as unselected.
  EXPECT_EQ(c.pieces[0].glyph.rgb, kForeground);
}

TEST_F(RowLayout, KeptColoursAreJudgedAgainstTheSelection) {
  TerminalLine line;
  line.runs = {styledRun("ab", 0), styledRun("cd", 2)};
  TerminalThemeColors t = theme(true, false);
  t.foreground = 0x4060B0;  // close to the selection colour, far from the background
  // Column 0 lies outside the range and column 2 inside, so the two uncut runs are judged against
  // different colours.
  Laid laid = lay(line, t, request(std::pair{1, 3}, {}, 7));
  ASSERT_EQ(laid.pieces.size(), 2u);
  // "ab" starts left of the selection: adjusted against its own background as a whole.
  EXPECT_EQ(laid.pieces[0].glyph.rgb, contrast.color({t.foreground, 1}, {kBackground, 1}, 7).rgb);
  // The expected value comes from the same cache, so this checks which background was passed
  // rather than the contrast formula.
  EXPECT_EQ(laid.pieces[1].glyph.rgb, contrast.color({t.foreground, 1}, {kSelection, 1}, 7).rgb);
  // Guards the two checks above: were both results equal, they would not show which background was
  // used.
  EXPECT_NE(laid.pieces[0].glyph.rgb, laid.pieces[1].glyph.rgb);
  EXPECT_EQ(laid.pieces[1].shape.rgb, t.foreground);  // shapes keep the unadjusted colour
}

TEST_F(RowLayout, FaintSetsAlphaUnlessAForegroundIsGiven) {
  TerminalLine line;
  line.runs = {styledRun("red", 0, 1)};
  Laid faint = lay(line, theme(false, false), request());
  EXPECT_EQ(faint.pieces[0].glyph, (TerminalDrawColor{0xFF0000, kFaintAlpha}));
  EXPECT_EQ(faint.pieces[0].shape, (TerminalDrawColor{0xFF0000, kFaintAlpha}));
  EXPECT_EQ(contrast.size(), 0u);  // minimum 1 never asks the cache

  // A minimum of 7 would normally consult the cache; the forced colour has to bypass it, so the
  // size stays 0.
  TerminalRowRequest green = request({}, {}, 7);
  green.foreground = TerminalDrawColor{0x00FF00, 1};
  Laid forced = lay(line, theme(false, false), green);
  EXPECT_EQ(forced.pieces[0].glyph, (TerminalDrawColor{0x00FF00, 1}));
  EXPECT_EQ(forced.pieces[0].shape, (TerminalDrawColor{0x00FF00, 1}));
  EXPECT_EQ(contrast.size(), 0u);
}

TEST_F(RowLayout, FacesSkippedRunsAndUnknownStyles) {
  TerminalLine line;
  // Style 2 gives face 1 + 2 = 3. Index 77 is past the three styles and falls back to the default.
  // Column 80 is the first one off the screen, so that run is dropped.
  line.runs = {styledRun("bi", 0, 2), styledRun("x", 2, 77), styledRun("gone", 80)};
  Laid laid = lay(line, theme(false, false), request());
  ASSERT_EQ(laid.texts(), (std::vector<std::string>{"bi", "x"}));
  EXPECT_EQ(laid.pieces[0].face, 3);
  EXPECT_EQ(laid.pieces[1].face, 0);
  EXPECT_EQ(*laid.pieces[1].style, TerminalStyle{});
}

TEST(Overlay, CombiningMarksJoinTheRunBefore) {
  const TerminalOverlay accent = overlayLine("e\u0301x", 4);
  ASSERT_EQ(accent.line.runs.size(), 2u);
  EXPECT_TRUE(accent.line.runs[0].cluster);
  EXPECT_EQ(accent.line.runs[0].cells, 1);
  EXPECT_EQ(accent.line.runs[0].text, "e\u0301");
  EXPECT_EQ(accent.line.runs[1].column, 5);
  // The accent adds no width: "e" and "x" take one column each, placing "x" at 4 + 1 = 5.
  EXPECT_EQ(accent.width, 2);

  // A leading mark has nothing to join: a one-cell styledRun of its own, and the
  // next character lands in the same column.
  const TerminalOverlay leading = overlayLine("\u0301a漢", 0);
  ASSERT_EQ(leading.line.runs.size(), 3u);
  EXPECT_EQ(leading.line.runs[0].column, 0);
  EXPECT_EQ(leading.line.runs[1].column, 0);
  EXPECT_TRUE(leading.line.runs[2].wide);
  // The widths are 0 for the mark, 1 for "a" and 2 for the wide character.
  EXPECT_EQ(leading.width, 3);
  EXPECT_TRUE(overlayLine("", 3).line.runs.empty());
}

}  // namespace
}  // namespace norvo::terminalkit
