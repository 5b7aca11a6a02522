/*
 * Paints a controller's state through TerminalViewDrawing into an off-screen image and checks
 * single pixels of the result. A test feeds text-format frames to the model with apply(), sets
 * controller state directly, calls draw() and then samples colours with at(), which takes a cell
 * and a fraction of that cell. The image is a snapshot, so a change shows up in the samples after
 * the next draw(). The queue is moved by hand and is also the controller's clock, which makes
 * timed effects repeatable.
 */
#include "app/terminal/terminal_view_drawing.h"

#include "terminalkit/terminal_find.h"

#include <gtest/gtest.h>
#include <google/protobuf/text_format.h>

#include <QImage>
#include <QPainter>

namespace norvo::app_terminal {
namespace {

namespace tk = terminalkit;
namespace v1 = terminalkit::v1;
using namespace std::chrono_literals;

// Two different colours of this set are 255 apart in at least one channel, so the tolerance of
// near() can't mistake one for another.
constexpr tk::Rgb kViewBlack = 0x000000, kViewWhite = 0xFFFFFF, kViewGreen = 0x00FF00, kViewBlue = 0x0000FF, kViewRed = 0xFF0000;
constexpr double kViewScale = 2;

// Without `selection` the theme's selection colour stays unset, which is the case where a selected
// cell takes its run's own text colour. Entry 1 of the palette is red because the test frames
// style their text with `index: 1`.
tk::TerminalTheme probeTheme(bool selection) {
  tk::TerminalTheme::Fields f;
  f.id = "probe";
  f.name = "Probe";
  f.background = kViewBlack;
  f.foreground = kViewWhite;
  f.cursor = kViewGreen;
  f.ansi[1] = kViewRed;
  if (selection) f.selectionBackground = kViewBlue;
  return tk::TerminalTheme(f);
}

// The colour expected when `over` is painted at `alpha` on an opaque `under`, rounded per channel:
// 0xFFE76A at 0.75 on black gives 191, 173, 80.
QColor blend(tk::Rgb over, double alpha, tk::Rgb under) {
  const auto mix = [&](int a, int b) { return static_cast<int>(std::lround(a * alpha + b * (1 - alpha))); };
  return QColor(mix(tk::redOf(over), tk::redOf(under)), mix(tk::greenOf(over), tk::greenOf(under)),
                mix(tk::blueOf(over), tk::blueOf(under)));
}

class DrawingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core->theme = probeTheme(false);
    core->bounds = tk::TerminalGrid::contentSize(80, 24, core->font().metrics);
    core->setModel(model);
    // Even an empty `rest` makes a frame with the grid size, so the model has its 80 by 24 cells
    // before a test adds rows.
    apply("");
  }
  // Numbers the frame one past the model's last, so a test can send several in a row. A failed
  // ASSERT returns from this helper and not from the test, which goes on with the failure
  // recorded.
  void apply(const std::string& rest) {
    v1::TerminalFrame f;
    const std::string text = "seq: " + std::to_string(model->lastSeq() + 1) + " columns: 80 rows: 24 " + rest;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &f)) << text;
    ASSERT_TRUE(model->apply(f));
  }
  // Draws the whole view, or `dirty`, into a fresh image at scale 2.
  void draw(std::optional<QRectF> dirty = std::nullopt) {
    image = QImage(static_cast<int>(std::ceil(core->bounds.width * kViewScale)),
                   static_cast<int>(std::ceil(core->bounds.height * kViewScale)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(kViewScale);
    // No theme colour is magenta, so a pixel the pass left alone can be told from a painted one.
    image.fill(Qt::magenta);
    // The painter ends with this function, before a test reads the image.
    QPainter painter(&image);
    drawing.draw(painter, *core, dirty.value_or(QRectF(0, 0, core->bounds.width, core->bounds.height)));
  }
  // The colour at a point in the cell's own fractions (0…1 across, 0…1 down).
  QColor at(int column, int row, double fx = 0.5, double fy = 0.5) const {
    // 6 is the view's margin in points. Column 2 with fx 0.5 lies 2.5 cell widths right of it; the
    // scale then turns points into image pixels.
    const double x = 6 + (column + fx) * core->cellWidth(), y = 6 + (row + fy) * core->cellHeight();
    return image.pixelColor(static_cast<int>(x * kViewScale), static_cast<int>(y * kViewScale));
  }
  static QColor rgb(tk::Rgb c) { return QColor(tk::redOf(c), tk::greenOf(c), tk::blueOf(c)); }
  static bool near(const QColor& a, const QColor& b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
  }

  // Declared before the controller and the model, whose initialisers use it. The controller's
  // clock is the queue's time plus an hour, so advance() moves time and queued work together.
  std::shared_ptr<platform::ManualMainQueue> queue = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<tk::TerminalViewCore> core = tk::TerminalViewCore::make(
      13, kViewScale,
      tk::TerminalViewCore::Options{queue, [q = queue] { return tk::TerminalViewCore::TimePoint{} + 1h + q->now(); }, {}});
  std::shared_ptr<tk::TerminalModel> model = std::make_shared<tk::TerminalModel>(tk::TerminalID{9}, queue);
  TerminalViewDrawing drawing;
  QImage image;
};

// A macro, so that a failure is reported at the test's own line. It evaluates both arguments twice
// when it fails and needs the fixture's near() in scope.
#define EXPECT_COLOR(actual, expected) \
  EXPECT_TRUE(near(actual, expected)) << (actual).name().toStdString() << " wanted " << (expected).name().toStdString()

TEST_F(DrawingTest, SelectionTakesTheThemeColourOrTheInvertedRule) {
  // Spaces in red text: the cells show only what is behind the glyphs.
  apply("styles { foreground { index: 1 } } changed_rows { index: 1 line { runs { style: 1 text: \"      \" } } }"
        " cursor { row: 5 }");
  // The end column is exclusive: columns 1 to 3 are selected, while column 4, still inside the six
  // red spaces, must stay black. The frame puts the cursor on row 5, away from the samples.
  core->selection = tk::TerminalSelection{{1, 1}, {1, 4}, tk::TerminalSelection::Granularity::character};
  draw();
  EXPECT_COLOR(at(0, 1), rgb(kViewBlack));
  EXPECT_COLOR(at(2, 1), rgb(kViewRed));  // each run's own text colour
  EXPECT_COLOR(at(4, 1), rgb(kViewBlack));
  core->theme = probeTheme(true);
  draw();
  EXPECT_COLOR(at(2, 1), rgb(kViewBlue));
  EXPECT_COLOR(at(4, 1), rgb(kViewBlack));
}

TEST_F(DrawingTest, FindMatchesAndTheCurrentMatchOfThisTerminalOnly) {
  apply("changed_rows { index: 2 line { runs { text: \"foo  foo\" } } }");
  tk::TerminalModel other(tk::TerminalID{77}, queue);
  ASSERT_TRUE(other.apply([] {
    v1::TerminalFrame f;
    // This model is filled without the fixture's apply(), so the frame sets its own sequence
    // number and size. The changed row has no index and is therefore row 0.
    f.set_seq(1);
    f.set_columns(80);
    f.set_rows(24);
    f.add_changed_rows()->mutable_line()->add_runs()->set_text("foo");
    return f;
  }()));
  auto find = tk::TerminalFind::make(queue);
  find->terminals = [&] { return std::vector<tk::TerminalModel*>{model.get(), &other}; };
  core->find = find;
  find->setQuery("foo");
  find->setAllTabs(true);
  find->show(*core);
  // Two hits in this terminal's row 2 and one in the other's row 0.
  ASSERT_EQ(find->count(), 3);
  draw();
  // The hits cover columns 0 to 2 and 5 to 7. Columns 1 and 6 are sampled in the open middle of an
  // "o", and column 4 is in the gap.
  const QColor hit = blend(0xFFE76A, 0.75, kViewBlack), current = blend(0xFF9F0A, 0.9, kViewBlack);
  EXPECT_COLOR(at(1, 2), hit);
  EXPECT_COLOR(at(6, 2), current);  // the newest match of the active terminal
  EXPECT_COLOR(at(4, 2), rgb(kViewBlack));
  find->step(false);  // on into the other terminal
  draw();
  EXPECT_COLOR(at(6, 2), hit);
  find->close();
  draw();
  EXPECT_COLOR(at(1, 2), rgb(kViewBlack));
  EXPECT_COLOR(at(6, 2), rgb(kViewBlack));
}

TEST_F(DrawingTest, TheHoveredLinkIsUnderlinedOverItsCells) {
  apply("changed_rows { index: 4 line { runs { text: \"go https://x.org/a\" } } }");
  // Points into column 5 of row 4. The link follows "go " and is 15 characters long, so it spans
  // columns 3 to 17, and column 17 below is its last cell.
  core->setHoverPoint(tk::TerminalPoint{6 + 5.5 * core->cellWidth(), 6 + 4.5 * core->cellHeight()});
  ASSERT_TRUE(core->hoveredLink());
  draw();
  // 1.6 points above the cell's bottom, turned into the fraction that at() takes.
  const double underline = 1 - 1.6 / core->cellHeight();
  EXPECT_COLOR(at(5, 4, 0.5, underline), rgb(kViewWhite));
  EXPECT_COLOR(at(17, 4, 0.5, underline), rgb(kViewWhite));
  EXPECT_COLOR(at(1, 4, 0.5, underline), rgb(kViewBlack)) << "not under the word before it";
  core->setHoverPoint(std::nullopt);
  draw();
  EXPECT_COLOR(at(5, 4, 0.5, underline), rgb(kViewBlack));
}

TEST_F(DrawingTest, CursorShapesOnAWideCharacter) {
  // "ab" fills columns 0 and 1 and the wide character columns 2 and 3, so column 4 is the first
  // cell the cursor must leave alone.
  const std::string wide = "changed_rows { index: 3 line { runs { text: \"ab\" } runs { text: \"漢\" wide: true } } } ";
  core->setFocused(true);
  apply(wide + "cursor { column: 2 row: 3 shape: TERMINAL_CURSOR_SHAPE_BLOCK }");
  draw();
  // The filled block covers both cells; its corners show no glyph.
  EXPECT_COLOR(at(2, 3, 0.1, 0.05), rgb(kViewGreen));
  EXPECT_COLOR(at(3, 3, 0.9, 0.05), rgb(kViewGreen));
  EXPECT_COLOR(at(4, 3, 0.5, 0.05), rgb(kViewBlack));
  // A program may put the cursor on the right half: the block stays on the
  // character's own two cells.
  apply(wide + "cursor { column: 3 row: 3 shape: TERMINAL_CURSOR_SHAPE_BLOCK }");
  draw();
  EXPECT_COLOR(at(2, 3, 0.1, 0.05), rgb(kViewGreen));
  EXPECT_COLOR(at(3, 3, 0.9, 0.05), rgb(kViewGreen));
  EXPECT_COLOR(at(4, 3, 0.5, 0.05), rgb(kViewBlack));
  apply(wide + "cursor { column: 2 row: 3 shape: TERMINAL_CURSOR_SHAPE_BLOCK }");
  core->setFocused(false);
  draw();
  // Hollow: a one-point frame around both cells, the inside as it was.
  EXPECT_COLOR(at(2, 3, 0.3, 0.5 / core->cellHeight()), rgb(kViewGreen));
  // Half a point in from the right edge is the middle of the one-point frame line.
  EXPECT_COLOR(at(3, 3, 1 - 0.5 / core->cellWidth(), 0.5), rgb(kViewGreen));
  EXPECT_COLOR(at(2, 3, 0.3, 0.1), rgb(kViewBlack));
  apply(wide + "cursor { column: 2 row: 3 shape: TERMINAL_CURSOR_SHAPE_BAR }");
  draw();
  EXPECT_COLOR(at(2, 3, 0.05, 0.1), rgb(kViewGreen));
  EXPECT_COLOR(at(2, 3, 0.6, 0.1), rgb(kViewBlack));
  apply(wide + "cursor { column: 2 row: 3 shape: TERMINAL_CURSOR_SHAPE_UNDERLINE }");
  draw();
  EXPECT_COLOR(at(3, 3, 0.5, 0.97), rgb(kViewGreen));
  EXPECT_COLOR(at(3, 3, 0.5, 0.1), rgb(kViewBlack));
}

TEST_F(DrawingTest, PendingTextGoesBeforeTheCursorAndMarkedTextHidesIt) {
  core->setFocused(true);
  apply("cursor { column: 4 row: 1 }");
  // Sending text ends the composition: "x" is set first, yet the cursor, hidden while composing,
  // is drawn afterwards.
  core->markedText = "x";
  core->sendText("日本");
  draw();
  // Two wide characters pending from column 4 take four cells, which moves the cursor to column 8.
  EXPECT_COLOR(at(8, 1, 0.1, 0.05), rgb(kViewGreen));
  EXPECT_COLOR(at(4, 1, 0.1, 0.05), rgb(kViewBlack));
  EXPECT_EQ(image.pixelColor(static_cast<int>((6 + 8 * core->cellWidth()) * kViewScale) + 1,
                             static_cast<int>((6 + 1.05 * core->cellHeight()) * kViewScale)),
            rgb(kViewGreen));
  core->markedText = "か";
  draw();
  EXPECT_COLOR(at(8, 1, 0.1, 0.05), rgb(kViewBlack));  // no cursor while composing
  // The composition is underlined in the foreground along the bottom of its cells.
  bool underlined = false;
  // The line's height depends on the font, so the bottom fifth of the cell is swept. Column 9 is
  // the right half of the wide character and must be underlined too.
  for (double fy = 0.8; fy < 1; fy += 0.02) underlined |= near(at(9, 1, 0.5, fy), rgb(kViewWhite), 40);
  EXPECT_TRUE(underlined);
}

TEST_F(DrawingTest, TheScrollMarkerShowsOnlyWhileScrolledBack) {
  std::string history;
  for (int i = 0; i < 100; ++i) history += "history_append { runs { text: \"h\" } } ";
  apply("scrolled: 100 " + history);
  const auto marker = [&] {
    QColor best = rgb(kViewBlack);
    // A pixel column near the right edge, far from the "h" in column 0, so a pixel there that
    // isn't black belongs to the marker.
    const int x = static_cast<int>((core->bounds.width - 4.5) * kViewScale);
    for (int y = 0; y < image.height(); y += 4) {
      if (image.pixelColor(x, y) != rgb(kViewBlack)) best = image.pixelColor(x, y);
    }
    return best;
  };
  draw();
  EXPECT_COLOR(marker(), rgb(kViewBlack));
  core->scrollBy(50);
  draw();
  EXPECT_COLOR(marker(), blend(kViewWhite, 0.35, kViewBlack));
  core->drawsScrollPosition = false;
  draw();
  EXPECT_COLOR(marker(), rgb(kViewBlack));
}

TEST_F(DrawingTest, TheBellTintsUntilItsEnd) {
  core->bell = tk::TerminalBell::flash;
  apply("bells: 1");
  draw();
  // 8% white on black is 20 in each channel, well beyond the tolerance of 3 from plain black.
  EXPECT_COLOR(at(40, 10), blend(kViewWhite, 0.08, kViewBlack));
  queue->advance(130ms);
  draw();
  EXPECT_COLOR(at(40, 10), rgb(kViewBlack));
}

TEST_F(DrawingTest, OnlyRowsMeetingTheDirtyRectangleAreVisited) {
  const double ch = core->cellHeight();
  // Starts a point below the top of row 3 and stops a point above the bottom of row 4, so it
  // touches exactly two rows.
  draw(QRectF(0, 6 + 3 * ch + 1, 100, 2 * ch - 2));
  EXPECT_EQ(drawing.rowsVisited(), 2);
  EXPECT_EQ(image.pixelColor(10, 10), QColor(Qt::magenta));  // outside the rectangle: untouched
  draw(QRectF(0, 0, 100, 5));  // the top margin only: no row
  EXPECT_EQ(drawing.rowsVisited(), 0);
  draw();
  EXPECT_EQ(drawing.rowsVisited(), 24);  // the row below the last full one has no line at the live screen
}

}  // namespace
}  // namespace norvo::app_terminal
