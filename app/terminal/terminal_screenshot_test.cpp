#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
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
  s.lines[5].runs[2].cluster = true;
  s.lines[5].runs[2].cells = 1;
  return s;
}

QImage draw(double scale) {
  tk::TerminalTypeface typeface;
  typeface.font = tk::TerminalFontChoice(tk::TerminalFontChoice::Kind::jetBrainsMono);
  TerminalRenderer r(typeface, 13, scale);
  const Scene s = scene();
  const tk::TerminalTheme& theme = tk::TerminalThemePair::basic().dark;
  const int columns = 48;
  QImage image(static_cast<int>(std::ceil((columns * r.cellWidth() + 12) * scale)),
               static_cast<int>(std::ceil((s.lines.size() * r.cellHeight() + 12) * scale)),
               QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(qColor({theme.colors().background, 1}));
  QPainter p(&image);
  for (std::size_t row = 0; row < s.lines.size(); ++row) {
    const double y = 6 + static_cast<double>(row) * r.cellHeight();
    for (const tk::TerminalRun& run : s.lines[row].runs) {
      const auto colors = TerminalRenderer::styleColors(tk::styleAt(s.styles, run.style), theme);
      if (colors.background) {
        p.fillRect(QRectF(6 + run.column * r.cellWidth(), y, run.width() * r.cellWidth(), r.cellHeight()),
                   qColor(*colors.background));
      }
    }
    TerminalRenderer::Row options;
    options.columns = columns;
    r.drawRow(p, s.lines[row], s.styles, theme, options, y, 6);
  }
  return image;
}

// Share of pixels that differ by more than a little in any channel.
double difference(const QImage& a, const QImage& b, QImage& diff) {
  diff = QImage(a.size(), QImage::Format_ARGB32);
  diff.fill(Qt::black);
  int differing = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
      const int d = std::max({std::abs(p.red() - q.red()), std::abs(p.green() - q.green()), std::abs(p.blue() - q.blue())});
      if (d > 24) {
        ++differing;
        diff.setPixelColor(x, y, Qt::red);
      }
    }
  }
  return static_cast<double>(differing) / (a.width() * a.height());
}

class RendererScreenshot : public testing::TestWithParam<int> {};

TEST_P(RendererScreenshot, SceneMatchesItsReference) {
  const int scale = GetParam();
  const std::string name = "terminal-scene-" + std::to_string(scale) + "x";
  const QImage image = draw(scale).convertToFormat(QImage::Format_ARGB32);
  app_testing::saveScreenshot(image, name);
  const std::filesystem::path reference = std::filesystem::path(NORVO_TEST_DATA) / (name + ".png");
  QImage expected(QString::fromStdString(reference.string()));
  ASSERT_FALSE(expected.isNull()) << reference;
  expected = expected.convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(expected.size(), image.size());
  QImage diff;
  const double share = difference(image, expected, diff);
  if (share > 0.005) {
    const std::string out = std::string(NORVO_BINARY_DIR) + "/" + name + "-difference.png";
    diff.save(QString::fromStdString(out));
    image.save(QString::fromStdString(std::string(NORVO_BINARY_DIR) + "/" + name + "-actual.png"));
    FAIL() << share * 100 << "% of the pixels differ; see " << out;
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, RendererScreenshot, testing::Values(1, 2));

}  // namespace
}  // namespace norvo::app_terminal
