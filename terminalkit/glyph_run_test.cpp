/*
 * Runs real fonts through the shaper and checks which glyphs come out, where they land and how
 * often work is done. Most tests build a shaper with shaperFor, whose fallbacks are ready and
 * whose language is fixed, and shape short runs on an 80-column screen; the tests of making ahead
 * and of late fallbacks go through TerminalShaper::make instead. Expected ligature glyphs come
 * from the hb-shape command, which must be installed. Positions are compared with values worked
 * out from the cell metrics and the fonts' own extents.
 */
#include "terminalkit/glyph_run.h"

#include <gtest/gtest.h>
#include <hb.h>

#include <cstdio>
#include <regex>
#include <thread>

#include "terminalkit/fonts.h"
#include "terminalkit/row_layout.h"

namespace norvo::terminalkit {
namespace {

using Kind = TerminalFontChoice::Kind;

constexpr double kRunSize = 13;
// The row starts away from zero, so leaving either origin out of a position would show.
constexpr double kX = 6, kY = 40;

TerminalRun glyphRun(std::string text, int column, bool wide = false) {
  TerminalRun r;
  // Counts scalars, not bytes, and has to come before the text is moved away. Tests of clusters
  // set the count to 1 themselves, since several scalars share one cell there.
  r.cells = static_cast<int>(scalarsOf(text).size());
  r.text = std::move(text);
  r.column = column;
  r.wide = wide;
  return r;
}

// `lowBaseline` leaves one point below the baseline, so that fallback faces
// with deeper descents must be raised.
TerminalShaper shaperFor(Kind kind, bool ligatures, std::vector<std::string> languages = {"en-US"},
                         bool lowBaseline = false) {
  TerminalFaces faces = TerminalFontChoice(kind).faces(kRunSize);
  TerminalCellMetrics m = TerminalCellMetrics::make(kRunSize, 2, 1, TerminalFaceNumbers::of(faces.front()));
  if (lowBaseline) m.ascent = m.cellHeight - 1;
  // The languages are given here rather than read from the user's settings, so the choice of East
  // Asian face does not depend on them. The faces are copied in, and moved into the shaper only
  // afterwards.
  auto fallbacks = std::make_shared<const TerminalFallbacks>(
      faces, languages, std::nullopt, TerminalFallbacks::Metrics{kRunSize, m.cellWidth, m.cellHeight, m.ascent});
  return TerminalShaper(std::move(faces), std::move(fallbacks), m, ligatures);
}

std::vector<std::uint32_t> glyphIds(const TerminalGlyphRun& r) {
  std::vector<std::uint32_t> ids;
  for (const auto& g : r.glyphs) ids.push_back(g.glyph);
  return ids;
}

// The glyph indices `hb-shape` gives for a text, as the outside oracle.
std::vector<std::uint32_t> oracle(const std::string& font, const std::string& text, bool ligatures) {
  // These options leave bare glyph numbers without clusters or advances, in the form [12|34].
  std::string command = "hb-shape --ned --no-glyph-names ";
  if (!ligatures) command += "--features=-liga,-calt,-dlig ";
  command += "'" + font + "' -- '" + text + "'";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[256];
  while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
  // When the command cannot run the list stays empty, so a comparison with shaped glyphs fails
  // instead of passing unnoticed.
  if (pipe) pclose(pipe);
  std::vector<std::uint32_t> ids;
  // Takes the digits that follow an opening bracket or a bar, which gives 12 and 34 from [12|34]
  // and passes over offsets printed after a glyph.
  static const std::regex glyph(R"((?:\[|\|)(\d+))");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), glyph); it != std::sregex_iterator(); ++it) {
    ids.push_back(static_cast<std::uint32_t>(std::stoul((*it)[1])));
  }
  return ids;
}

// The shaper made ahead goes to the first renderer of the same typeface,
// size and scale, once; what it read leaves later shapers no file to read.
// Its fallbacks come when the thread that made it gets to them, or when the
// renderer needs them first, and are made once.
TEST(GlyphRun, TheShaperMadeAheadGoesToTheFirstRendererOnce) {
  TerminalTypeface typeface;
  typeface.font = TerminalFontChoice(TerminalFontChoice::Kind::firaCode);
  std::function<void()> fallbacks;
  std::thread ahead([&] { fallbacks = TerminalShaper::makeAhead(typeface, 13, 2); });
  // Joined before the calls to make, so the shaper is certain to be waiting and the returned
  // function can be read here.
  ahead.join();
  // Another size, or another scale, makes its own and leaves it waiting.
  const TerminalShaper otherSize = TerminalShaper::make(typeface, 14, 2);
  const TerminalShaper otherScale = TerminalShaper::make(typeface, 13, 1);
  const TerminalShaper first = TerminalShaper::make(typeface, 13, 2);
  // The call before this one emptied the slot, so this shaper is built from scratch with fallback
  // state of its own.
  const TerminalShaper second = TerminalShaper::make(typeface, 13, 2);
  EXPECT_EQ(first.faces().front().postScriptName(), "FiraCode-Regular");
  EXPECT_NE(first.metrics().cellWidth, otherSize.metrics().cellWidth);
  // Making ahead stops short of the fallbacks; they wait for the returned function.
  EXPECT_FALSE(first.fallbacksMade());
  // The function holds a copy that shares its fallback state with first, so running it on this
  // thread fills in first as well.
  std::thread later(fallbacks);
  later.join();
  ASSERT_TRUE(first.fallbacksMade());
  EXPECT_FALSE(second.fallbacksMade()) << "made anew, not taken again";
  // Counted once the first fallbacks exist. The loop below makes those of the three other shapers,
  // each a separate object, and the unchanged count shows that their font files came from the
  // cache.
  const std::size_t reads = TerminalFonts::fileReads();
  for (const TerminalShaper* other : {&otherSize, &otherScale, &second}) EXPECT_NE(first.fallbacks(), other->fallbacks());
  EXPECT_EQ(TerminalFonts::fileReads(), reads);
}

// Latin text is drawn without the fallbacks; the first character that may
// need them makes them, and is placed as by a shaper that had them from the
// start.
TEST(GlyphRun, FallbacksAreMadeByTheFirstCharacterThatNeedsThem) {
  TerminalTypeface typeface;
  typeface.font = TerminalFontChoice(Kind::jetBrainsMono);
  const TerminalShaper lazy = TerminalShaper::make(typeface, kRunSize, 2);
  // Every character here is in the regular face and none may be served by a fallback, so shaping
  // never asks for the fallbacks.
  const TerminalGlyphRun latin = lazy.shape(glyphRun("ls -la ~/src", 0), 0, 80, kX, kY);
  EXPECT_FALSE(latin.glyphs.empty());
  EXPECT_FALSE(lazy.fallbacksMade());

  TerminalShaper eager = TerminalShaper::make(typeface, kRunSize, 2);
  // Asking for the fallbacks makes them before anything is shaped, which is the one difference
  // from the lazy shaper.
  ASSERT_NE(eager.fallbacks(), nullptr);
  for (const char* text : {"漢", "한"}) {
    SCOPED_TRACE(text);
    // The first text finds the lazy shaper without fallbacks and makes them in the middle of
    // shaping; by the second they are there.
    const TerminalGlyphRun made = lazy.shape(glyphRun(text, 0, true), 0, 80, kX, kY);
    const TerminalGlyphRun had = eager.shape(glyphRun(text, 0, true), 0, 80, kX, kY);
    EXPECT_TRUE(lazy.fallbacksMade());
    ASSERT_EQ(made.glyphs.size(), 1u);
    ASSERT_EQ(had.glyphs.size(), 1u);
    EXPECT_EQ(made.faces[0].postScriptName(), had.faces[0].postScriptName());
    // Shows that the glyph really comes from another face, without which the comparison would say
    // nothing about fallbacks.
    EXPECT_NE(made.faces[0].postScriptName(), "JetBrainsMono-Regular");
    EXPECT_EQ(made.glyphs[0].glyph, had.glyphs[0].glyph);
    EXPECT_DOUBLE_EQ(made.glyphs[0].baseline, had.glyphs[0].baseline);
    EXPECT_DOUBLE_EQ(made.glyphs[0].scale, had.glyphs[0].scale);
  }
}

TEST(GlyphRun, SpacesAndDrawnCharacters) {
  const TerminalShaper shaper = shaperFor(Kind::jetBrainsMono, false);
  const TerminalGlyphRun blank = shaper.shape(glyphRun("   ", 0), 0, 80, kX, kY);
  EXPECT_TRUE(blank.glyphs.empty());
  EXPECT_TRUE(blank.drawn.empty());

  const TerminalGlyphRun line = shaper.shape(glyphRun("  │", 0), 0, 80, kX, kY);
  EXPECT_TRUE(line.glyphs.empty());
  ASSERT_EQ(line.drawn.size(), 1u);
  EXPECT_EQ(line.drawn[0].scalar, U'│');
  // Two spaces come first, and spaces keep their columns.
  EXPECT_EQ(line.drawn[0].column, 2);

  // The box-drawing character on column 80 of an 80-column screen is not drawn.
  const TerminalGlyphRun edge = shaper.shape(glyphRun("ab─┐", 77), 0, 80, kX, kY);
  // The four characters take columns 77 to 80, so the horizontal line at 79 stays and the corner
  // at 80 goes. The run ends at 81, past the 80 columns, which sets clipped.
  ASSERT_EQ(edge.drawn.size(), 1u);
  EXPECT_EQ(edge.drawn[0].column, 79);
  EXPECT_TRUE(edge.clipped);

  // Inside a cluster a box-drawing character comes from the fonts.
  TerminalRun cluster = glyphRun("─\u0301", 4);
  cluster.cells = 1;
  // This flag keeps the line out of the drawn cells; both scalars then go to the font chosen for
  // the first.
  cluster.cluster = true;
  const TerminalGlyphRun shaped = shaper.shape(cluster, 0, 80, kX, kY);
  EXPECT_TRUE(shaped.drawn.empty());
  EXPECT_FALSE(shaped.glyphs.empty());
}

TEST(GlyphRun, EveryCharacterStartsInItsOwnCell) {
  const TerminalShaper shaper = shaperFor(Kind::jetBrainsMono, false);
  const double cw = shaper.metrics().cellWidth;
  const TerminalGlyphRun r = shaper.shape(glyphRun("iWm.", 3), 0, 80, kX, kY);
  ASSERT_EQ(r.glyphs.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const double cell = kX + (3 + static_cast<double>(i)) * cw;
    EXPECT_GE(r.glyphs[i].x, cell);
    // The gap on the left is half of what the advance leaves free, so it may be small but not
    // negative.
    EXPECT_LT(r.glyphs[i].x, cell + cw * 0.1);  // centred: the advance nearly fills the cell
    EXPECT_EQ(r.glyphs[i].baseline, kY + shaper.metrics().ascent);
  }
  const TerminalGlyphRun wide = shaper.shape(glyphRun("漢字", 10, true), 0, 80, kX, kY);
  ASSERT_EQ(wide.glyphs.size(), 2u);
  // Both characters have the same advance and so the same centring offset, which cancels out and
  // leaves exactly two cells.
  EXPECT_NEAR(wide.glyphs[1].x - wide.glyphs[0].x, 2 * cw, 1e-9);
}

TEST(GlyphRun, LigaturesFollowTheOracle) {
  // The command has to read the same font file as the shaper, or the glyph numbers could not be
  // compared.
  const auto path = TerminalFonts::builtInURL("FiraCode-Regular.ttf");
  ASSERT_TRUE(path);
  for (const std::string text : {"->", "=>"}) {
    SCOPED_TRACE(text);
    const TerminalShaper on = shaperFor(Kind::firaCode, true);
    const TerminalShaper off = shaperFor(Kind::firaCode, false);
    const auto joined = glyphIds(on.shape(glyphRun(text, 0), 0, 80, kX, kY));
    const auto apart = glyphIds(off.shape(glyphRun(text, 0), 0, 80, kX, kY));
    EXPECT_EQ(joined, oracle(path->string(), text, true));
    EXPECT_EQ(apart, oracle(path->string(), text, false));
    // Guards against a font or a setting without ligatures, where the two comparisons above could
    // agree for the wrong reason.
    EXPECT_NE(joined, apart);

    // Cut at the cursor, each character is shaped alone and the join breaks.
    std::vector<std::uint32_t> cut;
    // The run covers columns 0 and 1, so of these three columns 1 is the one that falls between
    // its characters.
    for (const TerminalRun& piece : splitRun(glyphRun(text, 0), std::vector<int>{1, 2, 3})) {
      // Shaped with ligatures on, so the separate glyphs are the result of the cut and not of the
      // features.
      for (auto id : glyphIds(on.shape(piece, 0, 80, kX, kY))) cut.push_back(id);
    }
    EXPECT_EQ(cut, apart);

    // Joined glyphs still start on their own characters' cells.
    const TerminalGlyphRun placed = on.shape(glyphRun(text, 0), 0, 80, kX, kY);
    ASSERT_EQ(placed.glyphs.size(), 2u);
    // Half a point of leeway, because each glyph is centred by its own extent and a joined pair
    // need not be spaced exactly one cell apart.
    EXPECT_NEAR(placed.glyphs[1].x - placed.glyphs[0].x, on.metrics().cellWidth, 0.5);
  }
}

TEST(GlyphRun, WideEmojiIsScaledToItsShareOfTwoCells) {
  const TerminalShaper shaper = shaperFor(Kind::jetBrainsMono, false);
  const double cw = shaper.metrics().cellWidth;
  const TerminalGlyphRun r = shaper.shape(glyphRun("🚀", 2, true), 0, 80, kX, kY);
  ASSERT_EQ(r.glyphs.size(), 1u);
  const TerminalFace& face = r.faces[static_cast<std::size_t>(r.glyphs[0].face)];
  EXPECT_EQ(face.family(), "Noto Color Emoji");
  const double advance = hb_font_get_glyph_h_advance(face.hbFont(), r.glyphs[0].glyph) / 64.0;
  // Makes sure the emoji is too wide at full size; otherwise the next check would not exercise the
  // scaling.
  ASSERT_GT(advance, 2 * cw * kWideGlyphShare);
  EXPECT_NEAR(advance * r.glyphs[0].scale, 2 * cw * kWideGlyphShare, 1e-9);
  // The emoji starts in column 2, and the 4% of two cells it leaves free is split evenly, so its
  // left edge sits 0.04 of a cell width further in.
  EXPECT_NEAR(r.glyphs[0].x, kX + 2 * cw + cw * 2 * (1 - kWideGlyphShare) / 2, 1e-9);
  EXPECT_EQ(r.glyphs[0].baseline, kY + shaper.metrics().ascent);
  // A narrower face keeps its size.
  EXPECT_EQ(shaper.wideGlyphScale(face, {cw}), 1);
  // The shaper's own faces are exempt, even with an advance of a hundred cells.
  EXPECT_EQ(shaper.wideGlyphScale(shaper.faces()[0], {100 * cw}), 1);
}

TEST(GlyphRun, SymbolsIconIsCentredInItsCell) {
  const TerminalShaper shaper = shaperFor(Kind::jetBrainsMono, false);
  ASSERT_TRUE(shaper.fallbacks()->symbols());
  const TerminalGlyphRun r = shaper.shape(glyphRun("\uF015", 0), 0, 80, kX, kY);  // a house
  ASSERT_EQ(r.glyphs.size(), 1u);
  const auto& g = r.glyphs[0];
  const TerminalFace& face = r.faces[static_cast<std::size_t>(g.face)];
  EXPECT_EQ(face.postScriptName(), shaper.fallbacks()->symbols()->postScriptName());
  hb_glyph_extents_t e{};
  ASSERT_TRUE(hb_font_get_glyph_extents(face.hbFont(), g.glyph, &e));
  // Extents are measured upwards from the baseline and rows downwards, hence the subtraction. The
  // height is negative, so adding it to the bearing gives the lower edge.
  const double top = g.baseline - e.y_bearing / 64.0 * g.scale;
  const double bottom = g.baseline - (e.y_bearing + e.height) / 64.0 * g.scale;
  // Icons of the symbols face are centred by their ink whether or not they had to be scaled.
  EXPECT_NEAR((top + bottom) / 2, kY + shaper.metrics().cellHeight / 2, 1e-9);
  // Both the ink and the advance have to fit, since the scale is chosen from the larger of them.
  EXPECT_LE(std::max(e.width / 64.0, hb_font_get_glyph_h_advance(face.hbFont(), g.glyph) / 64.0) * g.scale,
            shaper.metrics().cellWidth + 1e-9);
}

TEST(GlyphRun, HanInTheJapaneseFaceIsRaised) {
  // Japanese as the language picks the Japanese face, and the low baseline leaves its descent too
  // little room, so the raise cannot be zero.
  const TerminalShaper shaper = shaperFor(Kind::jetBrainsMono, false, {"ja-JP"}, true);
  const TerminalGlyphRun r = shaper.shape(glyphRun("漢", 0, true), 0, 80, kX, kY);
  ASSERT_EQ(r.glyphs.size(), 1u);
  const TerminalFace& face = r.faces[static_cast<std::size_t>(r.glyphs[0].face)];
  EXPECT_TRUE(shaper.fallbacks()->sizedNames().contains(face.postScriptName()));
  const double raise = shaper.fallbacks()->raise(face);
  EXPECT_GT(raise, 0);
  // A face sized for the cell is moved and not scaled, although this run is wide.
  EXPECT_EQ(r.glyphs[0].scale, 1);
  // Raising means a smaller y, since rows are measured downwards.
  EXPECT_DOUBLE_EQ(r.glyphs[0].baseline, kY + shaper.metrics().ascent - raise);
}

TEST(GlyphRun, ClusterPlacesItsGlyphsFromItsFirstCell) {
  const TerminalShaper shaper = shaperFor(Kind::jetBrainsMono, false);
  const double cw = shaper.metrics().cellWidth;
  TerminalRun cluster = glyphRun("q\u0301", 5);  // no precomposed form: a base glyph and a mark
  cluster.cells = 1;
  cluster.cluster = true;
  const TerminalGlyphRun r = shaper.shape(cluster, 0, 80, kX, kY);
  // Two glyphs are needed here: a single composed one would not show where a mark is put.
  ASSERT_EQ(r.glyphs.size(), 2u);
  for (const auto& g : r.glyphs) {
    // Both glyphs stay within column 5. Were the mark placed by its own index in the text, it
    // would land in column 6.
    EXPECT_GE(g.x, kX + 5 * cw - 1e-9);
    EXPECT_LT(g.x, kX + 6 * cw);
  }
}

}  // namespace
}  // namespace norvo::terminalkit

namespace norvo::terminalkit {
namespace {

TEST(GlyphRun, ShapedOnceThenMovedToEachColumn) {
  const TerminalShaper shaper = shaperFor(Kind::jetBrainsMono, false);
  const double cw = shaper.metrics().cellWidth;
  const TerminalGlyphRun first = shaper.shape(glyphRun("a─", 0), 0, 80, kX, kY);
  const TerminalGlyphRun moved = shaper.shape(glyphRun("a─", 79), 0, 80, kX, kY + 20);
  // The column and the row are not part of the cache key, so the second call moves the stored run.
  EXPECT_EQ(shaper.shapedRuns(), 1u);
  ASSERT_EQ(first.glyphs.size(), moved.glyphs.size());
  // The centring offset is the same in both and cancels out, which leaves the 79 columns.
  EXPECT_NEAR(moved.glyphs[0].x - first.glyphs[0].x, 79 * cw, 1e-9);
  EXPECT_EQ(moved.glyphs[0].baseline - first.glyphs[0].baseline, 20);
  // At column 0 the line falls on column 1. The cached run keeps it for every position, so the
  // move to column 79 drops it from that result alone.
  EXPECT_EQ(first.drawn.size(), 1u);
  EXPECT_TRUE(moved.drawn.empty());  // its line falls on column 80
  EXPECT_FALSE(first.clipped);
  EXPECT_TRUE(moved.clipped);
  // Face index 1 is the bold face. The column differs too, but the new entry comes from the face.
  shaper.shape(glyphRun("a─", 3), 1, 80, kX, kY);  // another face is another entry
  EXPECT_EQ(shaper.shapedRuns(), 2u);
}

}  // namespace
}  // namespace norvo::terminalkit
