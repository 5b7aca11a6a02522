/*
 * Draws single terminal rows into offscreen images and checks the resulting pixels: colours,
 * clipping, underlines, block shapes, ligatures and glyph reuse. Test lines are assembled from
 * runs whose style number picks an entry in the fixture's style table, then drawn through the
 * renderer at a fixed margin. A small canvas type maps point coordinates to device pixels, so
 * expectations are written in cells and points while the image is twice as dense. Comparisons
 * carry a tolerance, because antialiased edges seldom hit the pure colour.
 */
#include "app/terminal/terminal_renderer.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cmath>

#include "terminalkit/fonts.h"

namespace norvo::app_terminal {
namespace {

namespace tk = terminalkit;
using Flags = tk::TerminalStyle::Flags;
using Underline = tk::TerminalStyle::Underline;
using Kind = tk::TerminalFontChoice::Kind;

// Row origin and image scale in points. A probe at x = 6 reads pixel column 12, since Canvas
// multiplies by kScale.
constexpr double kX = 6, kY = 6, kScale = 2;
constexpr tk::Rgb kBlack = 0x000000, kWhite = 0xF0F0F0, kRed = 0xFF0000, kGreen = 0x00FF00;
constexpr tk::Rgb kSelection = 0x2040C0, kSelectionText = 0xFFFF00;

// Builds the renderer from explicit parts, with a fixed language list for the fallbacks. The
// metrics come from the first face, and the fallbacks are given the face list before it is moved
// into the shaper, so these steps can't be reordered.
TerminalRenderer makeRenderer(Kind kind = Kind::jetBrainsMono, bool ligatures = false) {
  tk::TerminalTypeface typeface;
  typeface.font = tk::TerminalFontChoice(kind);
  typeface.ligatures = ligatures;
  tk::TerminalFaces faces = typeface.font.faces(13);
  const auto m = tk::TerminalCellMetrics::make(13, kScale, 1, tk::TerminalFaceNumbers::of(faces.front()));
  auto fallbacks = std::make_shared<const tk::TerminalFallbacks>(
      faces, std::vector<std::string>{"en-US"}, std::nullopt,
      tk::TerminalFallbacks::Metrics{13, m.cellWidth, m.cellHeight, m.ascent});
  TerminalRenderer r(tk::TerminalShaper(std::move(faces), std::move(fallbacks), m, ligatures), typeface, kScale);
  // A minimum ratio of 1 is met by any pair of colours, so tests can expect theme colours
  // unchanged. The contrast test raises it itself.
  r.setMinimumContrast(1);
  return r;
}

// Leaves the selection colours unset unless asked for, because the renderer treats a theme with
// both, one or neither differently.
tk::TerminalTheme makeTheme(bool selection, bool selectionText) {
  tk::TerminalTheme::Fields f;
  f.id = "probe";
  f.name = "Probe";
  f.background = kBlack;
  f.foreground = kWhite;
  f.ansi[1] = kRed;
  f.ansi[2] = kGreen;
  if (selection) f.selectionBackground = kSelection;
  if (selectionText) f.selectionForeground = kSelectionText;
  return tk::TerminalTheme(f);
}

// Counts one cell per Unicode scalar, also for wide runs: a single wide ideograph gives cells = 1
// with wide set. A base letter plus combining mark would count as 2, so such a run needs its count
// corrected by the caller.
tk::TerminalRun run(std::string text, int column, int style = 0, bool wide = false) {
  tk::TerminalRun r;
  r.cells = static_cast<int>(tk::scalarsOf(text).size());
  r.text = std::move(text);
  r.column = column;
  r.style = style;
  r.wide = wide;
  return r;
}

tk::TerminalStyle style(Flags flags, Underline underline = Underline::kNone,
                        std::optional<tk::TerminalColor> foreground = {}) {
  tk::TerminalStyle s;
  s.flags = flags;
  s.underline = underline;
  s.foreground = foreground;
  return s;
}

// An offscreen picture at scale 2, probed in points.
struct Canvas {
  QImage image;
  explicit Canvas(double width, double height, QColor fill = Qt::black)
      : image(static_cast<int>(std::ceil(width * kScale)), static_cast<int>(std::ceil(height * kScale)),
              QImage::Format_ARGB32_Premultiplied) {
    image.setDevicePixelRatio(kScale);
    image.fill(fill);
  }
  QColor at(double x, double y) const { return image.pixelColor(static_cast<int>(x * kScale), static_cast<int>(y * kScale)); }
  // Sum of the three channel differences, from 0 to 765. Thresholds and tolerances in these tests
  // are on this scale; kWhite on black measures 720.
  static int distance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
  }
  // The pixel of a rectangle farthest from the background.
  QColor strongest(const QRectF& r, QColor background = Qt::black) const {
    QColor best = background;
    for (int y = static_cast<int>(r.top() * kScale); y < static_cast<int>(r.bottom() * kScale); ++y) {
      for (int x = static_cast<int>(r.left() * kScale); x < static_cast<int>(r.right() * kScale); ++x) {
        // Pixels outside the image are skipped, so a rectangle wholly outside it reports the plain
        // background. A check that nothing was drawn means something only if the canvas is large
        // enough to hold the stray ink.
        if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) continue;
        const QColor c = image.pixelColor(x, y);
        if (distance(c, background) > distance(best, background)) best = c;
      }
    }
    return best;
  }
  bool inked(const QRectF& r, QColor background = Qt::black, int threshold = 60) const {
    return distance(strongest(r, background), background) > threshold;
  }
};

QColor rgb(tk::Rgb c) { return qColor({c, 1}); }

// The default tolerance suits solid fills. Probes on thin lines pass a larger one, as the sampled
// pixel may be only partly covered.
void expectColor(QColor actual, QColor expected, int tolerance = 6) {
  EXPECT_LE(Canvas::distance(actual, expected), tolerance) << actual.name().toStdString() << " for "
                                                           << expected.name().toStdString();
}

TerminalRenderer::Row row(std::optional<std::pair<int, int>> selection = {}, std::optional<int> cursor = {},
                         std::optional<TerminalDrawColor> foreground = {}) {
  TerminalRenderer::Row r;
  r.columns = 80;
  r.selection = selection;
  r.cursorColumn = cursor;
  r.foreground = foreground;
  return r;
}

class RowDrawing : public ::testing::Test {
 protected:
  // The painter lives only for this call, so drawing has ended before the caller reads pixels or
  // opens another painter on the image.
  void draw(Canvas& canvas, const tk::TerminalLine& line, const tk::TerminalTheme& theme,
            const TerminalRenderer::Row& options = row()) {
    QPainter p(&canvas.image);
    r.drawRow(p, line, styles, theme, options, kY, kX);
  }
  QRectF cell(int column, int width = 1) const {
    return QRectF(kX + column * r.cellWidth(), kY, width * r.cellWidth(), r.cellHeight());
  }
  // Underline position below the baseline: one and a half line thicknesses, but at least 2 points.
  // A thickness of 1 gives 2, a thickness of 2 gives 3.
  double underlineY() const { return kY + r.ascent() + std::max(1.5 * r.lineThickness(), 2.0); }

  TerminalRenderer r = makeRenderer();
  // Runs refer to these entries by index, so run("MMM", 0, 3) is invisible text with a single
  // underline. Append new styles at the end, or the numbers in the tests below shift.
  std::vector<tk::TerminalStyle> styles = {
      tk::TerminalStyle{},
      style(Flags::kFaint, Underline::kNone, tk::TerminalColor::index(1)),
      style(Flags::kInverse),
      style(Flags::kInvisible, Underline::kSingle),
      style({}, Underline::kCurly),
      style({}, Underline::kSingle),
      style(Flags::kBold, Underline::kNone, tk::TerminalColor::index(1)),
  };
};

TEST_F(RowDrawing, RunAtTheLastColumnIsClippedWithItsUnderline) {
  // Four cells starting at column 79 of an 80-column row would reach column 82. The canvas is 84
  // cells wide so that any overflow would land on it and be seen.
  Canvas canvas(kX * 2 + 84 * r.cellWidth(), 30);
  tk::TerminalLine line;
  line.runs = {run("MMMM", 79, 5)};
  draw(canvas, line, makeTheme(false, false));
  EXPECT_TRUE(canvas.inked(cell(79)));
  EXPECT_FALSE(canvas.inked(cell(80, 4)));
  expectColor(canvas.at(cell(79).center().x(), underlineY()), rgb(kWhite), 40);
  EXPECT_FALSE(canvas.inked(QRectF(cell(80).left(), underlineY() - 2, 4 * r.cellWidth(), 4)));
}

TEST_F(RowDrawing, SelectionRecoloursOrKeepsColours) {
  tk::TerminalLine line;
  line.runs = {run("████", 0)};
  // The range is half open: columns 1 and 2 are selected, while column 3 must keep its normal
  // colour.
  const TerminalRenderer::Row selected = row(std::pair{1, 3});
  {
    Canvas canvas(100, 30);
    draw(canvas, line, makeTheme(true, true), selected);
    expectColor(canvas.at(cell(0).center().x(), cell(0).center().y()), rgb(kWhite));
    expectColor(canvas.at(cell(1).center().x(), cell(1).center().y()), rgb(kSelectionText));
    expectColor(canvas.at(cell(3).center().x(), cell(3).center().y()), rgb(kWhite));
  }
  {
    // Neither colour: the pass fills the selection in the foreground and the
    // text shows in the cell's background, as inverse video.
    Canvas canvas(100, 30);
    // drawRow is expected to paint only the text, so the test lays down the selection fill first.
    // The temporary painter ends with this statement, before draw() opens its own.
    QPainter(&canvas.image).fillRect(cell(1, 2), rgb(kWhite));
    draw(canvas, line, makeTheme(false, false), selected);
    expectColor(canvas.at(cell(1).center().x(), cell(1).center().y()), rgb(kBlack));
    expectColor(canvas.at(cell(0).center().x(), cell(0).center().y()), rgb(kWhite));
  }
  {
    // A selection colour alone keeps the text's colour.
    Canvas canvas(100, 30);
    QPainter(&canvas.image).fillRect(cell(1, 2), rgb(kSelection));
    draw(canvas, line, makeTheme(true, false), selected);
    expectColor(canvas.at(cell(1).center().x(), cell(1).center().y()), rgb(kWhite));
  }
}

TEST_F(RowDrawing, FaintInverseAndForeground) {
  tk::TerminalLine line;
  // The full block gives a solid area to sample at its centre. The letter M has no such guaranteed
  // spot, so it is judged by its strongest pixel instead.
  line.runs = {run("█M", 0, 1), run("█", 2, 2)};
  Canvas canvas(100, 30);
  const auto theme = makeTheme(false, false);
  // The pass paints an inverse run's background in the text colour.
  QPainter(&canvas.image).fillRect(cell(2), qColor(*TerminalRenderer::styleColors(styles[2], theme).background));
  draw(canvas, line, theme);
  expectColor(canvas.at(cell(0).center().x(), cell(0).center().y()), QColor(140, 0, 0), 4);  // 0.55 of red
  expectColor(canvas.strongest(cell(1)), QColor(140, 0, 0), 8);
  expectColor(canvas.at(cell(2).center().x(), cell(2).center().y()), rgb(kBlack));  // inverse: theme background

  // A row-wide foreground replaces the run's red and also its faintness: the expected green is
  // full strength, not 0.55 of it.
  Canvas forced(100, 30);
  draw(forced, line, theme, row({}, {}, TerminalDrawColor{kGreen, 1}));
  expectColor(forced.at(cell(0).center().x(), cell(0).center().y()), rgb(kGreen));
  expectColor(forced.strongest(cell(1)), rgb(kGreen), 8);
}

TEST_F(RowDrawing, InvisibleRunShowsOnlyItsUnderline) {
  tk::TerminalLine line;
  line.runs = {run("MMM", 0, 3)};
  Canvas canvas(100, 30);
  draw(canvas, line, makeTheme(false, false));
  // The probed area stops one point above the underline, so it covers the hidden letters but not
  // the line that should remain.
  EXPECT_FALSE(canvas.inked(QRectF(kX, kY, 3 * r.cellWidth(), underlineY() - 1 - kY)));
  expectColor(canvas.at(cell(1).center().x(), underlineY()), rgb(kWhite), 40);
}

TEST_F(RowDrawing, CurlyUnderlineIsSixHalfWavesFirstUp) {
  tk::TerminalLine line;
  // Spaces leave no glyph ink, so what is measured comes from the underline alone. Three cells
  // with two half waves each give the six samples.
  line.runs = {run("   ", 0, 4)};
  Canvas canvas(100, 40);
  draw(canvas, line, makeTheme(false, false));
  const double uy = underlineY();
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    // The middle of each half wave, where it bulges most: a quarter cell in for i = 0, three
    // quarters for i = 1.
    const double x = kX + (i + 0.5) * r.cellWidth() / 2;
    // The centre of the ink in this column, below the glyphs' descenders.
    double sum = 0, weight = 0;
    for (int y = static_cast<int>((uy - 3) * kScale); y <= static_cast<int>((uy + 3) * kScale); ++y) {
      const double v = canvas.image.pixelColor(static_cast<int>(x * kScale), y).red();
      // Brightness weights each pixel's centre, converted back to points. The mean is then
      // compared with the nominal line: smaller y is higher, so even half waves must lie above it
      // and odd ones below.
      sum += v * (y + 0.5) / kScale;
      weight += v;
    }
    ASSERT_GT(weight, 0);
    if (i % 2 == 0) EXPECT_LT(sum / weight, uy - 0.2);
    else EXPECT_GT(sum / weight, uy + 0.2);
  }
}

TEST_F(RowDrawing, OverlayClusterTakesOneCell) {
  const auto theme = makeTheme(false, false);
  // A red canvas makes the overlay's own black background visible, which shows how many cells it
  // covered.
  Canvas canvas(100, 30, Qt::red);
  {
    QPainter p(&canvas.image);
    // A letter with a combining accent is two scalars but must fill just column 2, leaving column
    // 3 red. The empty text at column 5 must not paint even a background.
    r.drawOverlay(p, "e\u0301", 2, kY, kX, true, theme);
    r.drawOverlay(p, "", 5, kY, kX, true, theme);
  }
  EXPECT_TRUE(canvas.inked(cell(2), Qt::black));
  expectColor(canvas.at(cell(2).left() + 0.5, kY + 1), rgb(kBlack));
  expectColor(canvas.at(cell(3).left() + 0.5, kY + 1), QColor(Qt::red));
  expectColor(canvas.at(cell(5).center().x(), cell(5).center().y()), QColor(Qt::red));
  // Marked text is underlined across its cells, one point above the bottom.
  expectColor(canvas.at(cell(2).center().x(), cell(2).bottom() - 1), rgb(kWhite), 40);
}

TEST_F(RowDrawing, ShapesTakeGlyphOrShapeColour) {
  // A high minimum contrast forces red on black to change, which separates the two rules: the
  // line-like symbols in cells 0 and 3 take the adjusted colour, the filled shapes in cells 1 and
  // 2 keep the exact one.
  r.setMinimumContrast(7);
  tk::TerminalLine line;
  line.runs = {run("│█\uE0B0\uE0B1", 0, 6)};
  Canvas canvas(100, 30);
  draw(canvas, line, makeTheme(false, false));
  tk::TerminalContrastCache contrast;
  const QColor adjusted = qColor(contrast.color({kRed, 1}, {kBlack, 1}, 7));
  // Without a clear gap between adjusted and plain red, the expectations below could pass with
  // either colour.
  ASSERT_GT(Canvas::distance(adjusted, rgb(kRed)), 40);
  expectColor(canvas.at(cell(0).center().x(), cell(0).center().y()), adjusted);
  expectColor(canvas.at(cell(1).center().x(), cell(1).center().y()), rgb(kRed));
  expectColor(canvas.at(cell(2).left() + 1, cell(2).center().y()), rgb(kRed));
  expectColor(canvas.at(cell(3).center().x(), kY + r.cellHeight() / 4), adjusted, 60);
}

TEST_F(RowDrawing, SpacesDrawNothingAndWideRunsClipAtTheEdge) {
  tk::TerminalLine line;
  // The wide character needs columns 79 and 80, but the row ends after 79, so only its left half
  // may show.
  line.runs = {run("   ", 0), run("漢", 79, 0, true)};
  Canvas canvas(kX * 2 + 84 * r.cellWidth(), 30);
  draw(canvas, line, makeTheme(false, false));
  EXPECT_FALSE(canvas.inked(cell(0, 3)));
  EXPECT_TRUE(canvas.inked(cell(79)));
  EXPECT_FALSE(canvas.inked(cell(80, 4)));
}

TEST_F(RowDrawing, EmojiFitsItsTwoCellsInColour) {
  tk::TerminalLine line;
  line.runs = {run("🚀", 1, 0, true)};
  Canvas canvas(100, 30);
  draw(canvas, line, makeTheme(false, false));
  EXPECT_TRUE(canvas.inked(cell(1, 2)));
  EXPECT_FALSE(canvas.inked(cell(0)));
  EXPECT_FALSE(canvas.inked(cell(3, 2)));
  int colourful = 0;
  for (int y = 0; y < canvas.image.height(); ++y) {
    for (int x = 0; x < canvas.image.width(); ++x) {
      const QColor c = canvas.image.pixelColor(x, y);
      // White or grey ink has nearly equal channels. A spread above 60 therefore shows that the
      // emoji was drawn in colour rather than as a tinted mask.
      if (std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 60) ++colourful;
    }
  }
  EXPECT_GT(colourful, 20);
}

TEST_F(RowDrawing, UnchangedRowsRenderNoGlyphAgain) {
  tk::TerminalLine line;
  line.runs = {run("hello, 漢字 🚀", 0)};
  line.runs[0].cells = 11;
  Canvas canvas(200, 30);
  draw(canvas, line, makeTheme(false, false));
  const std::size_t rendered = r.atlas().rendered();
  EXPECT_GT(rendered, 5u);
  // The second draw uses the same renderer, so each glyph should come from its atlas and the
  // render count must stay put.
  draw(canvas, line, makeTheme(false, false));
  EXPECT_EQ(r.atlas().rendered(), rendered);
}

class Ligatures : public ::testing::TestWithParam<std::string> {};

// Whether ink crosses the line between the first two cells, at mid height.
bool joins(TerminalRenderer& r, const std::string& text, std::optional<int> cursor) {
  tk::TerminalLine line;
  line.runs = {run(text, 0)};
  Canvas canvas(60, 30);
  {
    QPainter p(&canvas.image);
    r.drawRow(p, line, std::vector<tk::TerminalStyle>{{}}, makeTheme(false, false),
              row({}, cursor), kY, kX);
  }
  // The probe is one point wide, half on each side of the cell boundary, and as tall as the row.
  // Separate glyphs leave this strip dark, while a joined arrow runs through it.
  const double boundary = kX + r.cellWidth();
  return canvas.inked(QRectF(boundary - 0.5, kY, 1, r.cellHeight()), Qt::black, 100);
}

TEST_P(Ligatures, JoinWhenOnAndBreakAtTheCursor) {
  TerminalRenderer on = makeRenderer(Kind::firaCode, true);
  TerminalRenderer off = makeRenderer(Kind::firaCode, false);
  EXPECT_TRUE(joins(on, GetParam(), std::nullopt));
  // A cursor on the second character must split the pair, so that the character under it can be
  // drawn by itself.
  EXPECT_FALSE(joins(on, GetParam(), 1));
  EXPECT_FALSE(joins(off, GetParam(), std::nullopt));
}

INSTANTIATE_TEST_SUITE_P(Arrows, Ligatures, ::testing::Values("->", "=>"));

}  // namespace
}  // namespace norvo::app_terminal
