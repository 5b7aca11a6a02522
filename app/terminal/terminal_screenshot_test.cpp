/*
 * Renders one fixed scene of terminal lines and guards it in two ways. At scales 1 and 2 the image
 * is compared with a stored reference, allowing a small share of differing pixels. The renderer's
 * direct drawing is also compared with its QPainter path, where no pixel may differ, both in a
 * plain image and inside a child widget with offsets and clips. The same scene, theme and row loop
 * feed all of these checks, so changing the scene also means renewing the reference images.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QWidget>
#include <optional>
#include <cmath>
#include <filesystem>

#include "app/terminal/terminal_renderer.h"
#include "app/testing/screenshot.h"
#include "terminalkit/row_layout.h"

namespace norvo::app_terminal {
namespace {

namespace tk = terminalkit;

// A scene of what the renderer draws itself rather than from fonts, and
// what it takes from fallback faces: box drawing, blocks, shades, braille,
// powerline symbols, Japanese, Chinese and Korean text, colour emoji, and
// styled text with every underline kind.
struct Scene {
  std::vector<tk::TerminalLine> lines;
  std::vector<tk::TerminalStyle> styles;
};

Scene scene() {
  Scene s;
  // Entry 0 stays at the defaults for plain text. The runs below name the others by index.
  s.styles.resize(8);
  s.styles[1].foreground = tk::TerminalColor::index(2);
  s.styles[1].flags = tk::TerminalStyle::Flags::kBold;
  s.styles[2].foreground = tk::TerminalColor::index(4);
  s.styles[2].background = tk::TerminalColor::index(7);
  s.styles[3].underline = tk::TerminalStyle::Underline::kCurly;
  s.styles[3].underlineColor = tk::TerminalColor::rgb(0xE04040);
  s.styles[4].underline = tk::TerminalStyle::Underline::kDouble;
  s.styles[4].flags = tk::TerminalStyle::Flags::kItalic;
  s.styles[5].underline = tk::TerminalStyle::Underline::kDotted;
  s.styles[5].flags = tk::TerminalStyle::Flags::kStrikethrough;
  s.styles[6].underline = tk::TerminalStyle::Underline::kDashed;
  s.styles[6].flags = tk::TerminalStyle::Flags::kFaint;
  s.styles[7].foreground = tk::TerminalColor::index(0);
  s.styles[7].background = tk::TerminalColor::index(4);
  // Lays runs out from left to right. The next run starts where this one's width() ends, so the
  // fields are filled in before that call.
  auto add = [&](std::vector<std::tuple<std::string, int, bool>> runs) {
    tk::TerminalLine line;
    int column = 0;
    for (auto& [text, style, wide] : runs) {
      tk::TerminalRun r;
      r.cells = static_cast<int>(tk::scalarsOf(text).size());
      r.text = text;
      r.style = style;
      r.wide = wide;
      r.column = column;
      column += r.width();
      line.runs.push_back(std::move(r));
    }
    s.lines.push_back(std::move(line));
  };
  add({{"┌────┬────┐ ╔══╦══╗ ╭──╮ ┏━━┳━━┓ ╱╲╳ ┄┈╌", 0, false}});
  add({{"│ ab │ cd │ ║  ║  ║ │  │ ┃  ┃  ┃ ░▒▓█ ▀▄▌▐", 0, false}});
  add({{"└────┴────┘ ╚══╩══╝ ╰──╯ ┗━━┻━━┛ ⠁⠃⠇⡇⣇⣧⣷⣿ 🬀🬁🬂🬋🬻", 0, false}});
  add({{" main ", 7, false}, {"\uE0B0\uE0B1", 2, false}, {" ~/src ", 2, false}, {"\uE0B0", 0, false}});
  add({{"日本語のテキスト", 0, true}, {" ", 0, false}, {"中文文本", 0, true}, {" ", 0, false}, {"한국어", 0, true}});
  add({{"🚀🎉👍", 0, true}, {" emoji ", 0, false}, {"e\u0301", 0, false}});
  add({{"bold green", 1, false}, {" ", 0, false}, {"inverse-ish", 2, false}, {" ", 0, false}, {"curly", 3, false},
       {" ", 0, false}, {"double", 4, false}, {" ", 0, false}, {"dotted", 5, false}, {" ", 0, false},
       {"faint", 6, false}});
  // The accented e is two scalars, which add() counted as two cells. It is one cluster in one
  // cell, and as the last run of its line it has no later column that relied on the old count.
  s.lines[5].runs[2].cluster = true;
  s.lines[5].runs[2].cells = 1;
  return s;
}

const tk::TerminalTheme& sceneTheme() { return tk::TerminalThemePair::basic().dark; }
// Wide enough for the longest line: the last one is exactly 48 cells, from "bold green" (10)
// through "faint" (5) with its separating spaces. Longer text needs a larger value, or it is cut
// at the edge.
constexpr int kSceneColumns = 48;

// The direct flag chooses between the two drawing paths whose output is compared; everything else
// about the renderer stays the same.
TerminalRenderer sceneRenderer(double scale, bool direct) {
  tk::TerminalTypeface typeface;
  typeface.font = tk::TerminalFontChoice(tk::TerminalFontChoice::Kind::jetBrainsMono);
  TerminalRenderer r(typeface, 13, scale);
  r.setDirectDrawing(direct);
  return r;
}

// The scene's rows from (6, 6), backgrounds first, as the view draws them.
void drawScene(QPainter& p, TerminalRenderer& r, const Scene& s) {
  for (std::size_t row = 0; row < s.lines.size(); ++row) {
    const double y = 6 + static_cast<double>(row) * r.cellHeight();
    // Backgrounds go first, as they would otherwise cover the row's glyphs.
    r.drawBackgrounds(p, s.lines[row], s.styles, sceneTheme().colors(), kSceneColumns, y, 6);
    TerminalRenderer::Row options;
    options.columns = kSceneColumns;
    r.drawRow(p, s.lines[row], s.styles, sceneTheme(), options, y, 6);
  }
}

QImage draw(double scale, bool direct = true) {
  TerminalRenderer r = sceneRenderer(scale, direct);
  const Scene s = scene();
  // The 12 extra points are the 6-point margin on both sides. Rounding up after scaling keeps a
  // fractional last pixel in the picture.
  QImage image(static_cast<int>(std::ceil((kSceneColumns * r.cellWidth() + 12) * scale)),
               static_cast<int>(std::ceil((s.lines.size() * r.cellHeight() + 12) * scale)),
               QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(qColor({sceneTheme().colors().background, 1}));
  QPainter p(&image);
  drawScene(p, r, s);
  return image;
}

int differingPixels(const QImage& a, const QImage& b) {
  // Images of unequal size yield -1, so a caller that expects 0 fails instead of comparing only
  // part of them.
  if (a.size() != b.size()) return -1;
  int differing = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) differing += a.pixel(x, y) != b.pixel(x, y);
  }
  return differing;
}

// Share of pixels that differ by more than a little in any channel.
double difference(const QImage& a, const QImage& b, QImage& diff) {
  // Reads b at a's coordinates, so both images must have the same size, and they must not be empty
  // because the count is divided by the area.
  diff = QImage(a.size(), QImage::Format_ARGB32);
  diff.fill(Qt::black);
  int differing = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
      const int d = std::max({std::abs(p.red() - q.red()), std::abs(p.green() - q.green()), std::abs(p.blue() - q.blue())});
      // The largest channel difference decides: 24 still passes, 25 counts and is marked red in
      // the difference image.
      if (d > 24) {
        ++differing;
        diff.setPixelColor(x, y, Qt::red);
      }
    }
  }
  return static_cast<double>(differing) / (a.width() * a.height());
}

class RendererScreenshot : public ::testing::TestWithParam<int> {};

TEST_P(RendererScreenshot, SceneMatchesItsReference) {
  const int scale = GetParam();
  const std::string name = "terminal-scene-" + std::to_string(scale) + "x";
  const QImage image = draw(scale).convertToFormat(QImage::Format_ARGB32);
  // Saved before the reference is looked up, so a picture is there to inspect even when the
  // reference is absent.
  app_testing::saveScreenshot(image, name);
  const std::filesystem::path reference = std::filesystem::path(NORVO_TEST_DATA) / (name + ".png");
  QImage expected(QString::fromStdString(reference.string()));
  ASSERT_FALSE(expected.isNull()) << reference;
  // Both sides are brought to the same unpremultiplied format before their colours are compared.
  expected = expected.convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(expected.size(), image.size());
  QImage diff;
  const double share = difference(image, expected, diff);
  // At most half a percent may differ: in an image of 200,000 pixels, 1,000 pass and 1,001 fail.
  // On failure the actual image is written next to the marked one.
  if (share > 0.005) {
    const std::string out = std::string(NORVO_BINARY_DIR) + "/" + name + "-difference.png";
    diff.save(QString::fromStdString(out));
    image.save(QString::fromStdString(std::string(NORVO_BINARY_DIR) + "/" + name + "-actual.png"));
    FAIL() << share * 100 << "% of the pixels differ; see " << out;
  }
}

// The scale is also part of the reference's name, so a new value here needs its own image. The
// instantiation covers the later test of the same suite as well, since GoogleTest expands
// parameters when it starts.
INSTANTIATE_TEST_SUITE_P(Scales, RendererScreenshot, ::testing::Values(1, 2));

}  // namespace
}  // namespace norvo::app_terminal

namespace norvo::app_terminal {
namespace {

// Drawing straight into the image must give the bytes QPainter gives.
TEST_P(RendererScreenshot, DrawingIntoTheImageGivesQPaintersPixels) {
  const int scale = GetParam();
  EXPECT_EQ(differingPixels(draw(scale, true), draw(scale, false)), 0);
}

// The scene in a widget, and a block cursor's redraw clipped to its cell.
class SceneWidget : public QWidget {
 public:
  explicit SceneWidget(bool direct, QWidget* parent) : QWidget(parent), renderer_(sceneRenderer(1, direct)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), qColor({sceneTheme().colors().background, 1}));
    drawScene(p, renderer_, scene_);
    // Column 3 of the second line, which holds the "b" of "ab". The cell is filled white and the
    // whole row is drawn again in black under a clip, so just this character changes. The cursor
    // column below must name the same cell.
    const QRectF cell(6 + 3 * renderer_.cellWidth(), 6 + renderer_.cellHeight(), renderer_.cellWidth(),
                      renderer_.cellHeight());
    p.fillRect(cell, Qt::white);
    p.setClipRect(cell);
    TerminalRenderer::Row cursor;
    cursor.columns = kSceneColumns;
    cursor.foreground = tk::TerminalDrawColor{0x000000, 1};
    cursor.cursorColumn = 3;
    renderer_.drawRow(p, scene_.lines[1], scene_.styles, sceneTheme(), cursor, cell.top(), 6);
  }

 private:
  TerminalRenderer renderer_;
  Scene scene_ = scene();
};

TEST(RendererInAWidget, DrawingIntoTheWindowImageGivesQPaintersPixels) {
  // Offsets from the parent and partial repaints reach the painter as the
  // window system's transform and clip.
  const struct {
    // Regions are in the parent's coordinates, whereas the child sits at (7, 5), so the clip edges
    // don't coincide with the child's own origin.
    const char* name;
    std::optional<QRect> region;
  } cases[] = {{"whole", std::nullopt}, {"two rows", QRect(0, 30, 300, 40)}, {"a corner", QRect(40, 20, 25, 25)}};
  for (const auto& c : cases) {
    QImage images[2];
    for (bool direct : {true, false}) {
      QWidget parent;
      parent.resize(520, 200);
      // Declared after the parent and so destroyed first. It then leaves the parent's child list,
      // which keeps the parent from deleting an object on the stack.
      SceneWidget child(direct, &parent);
      child.setGeometry(7, 5, 480, 180);
      QImage& image = images[direct ? 0 : 1];
      image = QImage(parent.size(), QImage::Format_ARGB32_Premultiplied);
      // Magenta remains wherever nothing was painted. A path that writes outside its region
      // therefore shows up as a difference.
      image.fill(Qt::magenta);
      if (c.region) {
        parent.render(&image, QPoint(), QRegion(*c.region));
      } else {
        parent.render(&image);
      }
    }
    EXPECT_EQ(differingPixels(images[0], images[1]), 0) << c.name;
  }
}

}  // namespace
}  // namespace norvo::app_terminal
