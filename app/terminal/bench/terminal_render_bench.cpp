// The terminal's row renderer: a full redraw of a 200x50 screen of mixed
// styles (colours, bold and italic, every underline kind, CJK, emoji, box
// drawing) into a QImage, and a one-row change, beside QPainter's own
// drawText of the same runs in the same font, in the same run, at scales 1
// and 2.
//
// Goals at scale 1: full redraw within 2 ms, one-row change within 0.2 ms.
#include <benchmark/benchmark.h>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/terminal/terminal_renderer.h"
#include "terminalkit/row_layout.h"
#include "terminalkit/shipped_themes.h"

namespace {

namespace tk = norvo::terminalkit;
using norvo::app_terminal::qColor;
using norvo::app_terminal::TerminalRenderer;

constexpr int kColumns = 200, kRows = 50;
constexpr double kFontSize = 13;

struct Screen {
  std::vector<tk::TerminalLine> lines;
  std::vector<tk::TerminalStyle> styles;
};

tk::TerminalStyle styleOf(int i) {
  tk::TerminalStyle s;
  if (i % 3 == 1) s.foreground = tk::TerminalColor::index(static_cast<std::uint8_t>(1 + i % 7));
  if (i % 5 == 2) s.foreground = tk::TerminalColor::rgb(0x40A0E0 + static_cast<std::uint32_t>(i));
  if (i % 7 == 3) s.background = tk::TerminalColor::index(static_cast<std::uint8_t>(i % 8));
  if (i % 4 == 1) s.flags.insert(tk::TerminalStyle::Flags::kBold);
  if (i % 6 == 2) s.flags.insert(tk::TerminalStyle::Flags::kItalic);
  s.underline = static_cast<tk::TerminalStyle::Underline>(i % 9 < 6 ? i % 9 : 0);
  return s;
}

// Words in many styles, with CJK, emoji and box drawing on some rows.
Screen makeScreen() {
  Screen screen;
  for (int i = 0; i < 24; ++i) screen.styles.push_back(styleOf(i));
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> letter('a', 'z'), length(2, 9), style(0, 23), kind(0, 9);
  for (int row = 0; row < kRows; ++row) {
    tk::TerminalLine line;
    int column = 0;
    while (column < kColumns) {
      tk::TerminalRun run;
      run.column = column;
      run.style = style(rng);
      const int k = kind(rng);
      if (k == 0) {
        run.text = "漢字仮名交じり";
        run.wide = true;
        run.cells = 7;
      } else if (k == 1) {
        run.text = "🚀🎉";
        run.wide = true;
        run.cells = 2;
      } else if (k == 2) {
        run.text = "┌──┬──┐│";
        run.cells = 8;
      } else {
        for (int n = length(rng); n > 0; --n) run.text.push_back(static_cast<char>(letter(rng)));
        run.text.push_back(' ');
        run.cells = static_cast<int>(run.text.size());
      }
      if (column + run.width() > kColumns) break;
      column += run.width();
      line.runs.push_back(std::move(run));
    }
    screen.lines.push_back(std::move(line));
  }
  return screen;
}

const Screen& screen() {
  static const Screen s = makeScreen();
  return s;
}

const tk::TerminalTheme& theme() {
  static const tk::TerminalTheme t = tk::TerminalThemePair::basic().dark;
  return t;
}

tk::TerminalTypeface typeface() {
  tk::TerminalTypeface t;
  t.font = tk::TerminalFontChoice(tk::TerminalFontChoice::Kind::jetBrainsMono);
  return t;
}

QImage canvas(const TerminalRenderer& r, double scale) {
  QImage image(static_cast<int>((kColumns * r.cellWidth() + 12) * scale),
               static_cast<int>((kRows * r.cellHeight() + 12) * scale), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  return image;
}

// What the view's drawing pass does for one row: backgrounds, then the text.
void drawRow(QPainter& p, TerminalRenderer& r, int row) {
  const double y = 6 + row * r.cellHeight();
  const tk::TerminalLine& line = screen().lines[static_cast<std::size_t>(row)];
  p.fillRect(QRectF(6, y, kColumns * r.cellWidth(), r.cellHeight()), qColor({theme().colors().background, 1}));
  r.drawBackgrounds(p, line, screen().styles, theme().colors(), kColumns, y, 6);
  TerminalRenderer::Row options;
  options.columns = kColumns;
  r.drawRow(p, line, screen().styles, theme(), options, y, 6);
}

void rendererFull(benchmark::State& state) {
  const double scale = static_cast<double>(state.range(0));
  TerminalRenderer r(typeface(), kFontSize, scale);
  QImage image = canvas(r, scale);
  {
    // Warm, as the Qt side is: glyphs, shapes and lines rasterized once.
    QPainter p(&image);
    for (int row = 0; row < kRows; ++row) drawRow(p, r, row);
  }
  for (auto _ : state) {
    QPainter p(&image);
    for (int row = 0; row < kRows; ++row) drawRow(p, r, row);
  }
}

// The first frame of a new renderer: every glyph, shape and line
// rasterized, every run shaped.
void rendererFirstFrame(benchmark::State& state) {
  const double scale = static_cast<double>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto r = std::make_unique<TerminalRenderer>(typeface(), kFontSize, scale);
    QImage image = canvas(*r, scale);
    state.ResumeTiming();
    QPainter p(&image);
    for (int row = 0; row < kRows; ++row) drawRow(p, *r, row);
  }
}

void rendererOneRow(benchmark::State& state) {
  const double scale = static_cast<double>(state.range(0));
  TerminalRenderer r(typeface(), kFontSize, scale);
  QImage image = canvas(r, scale);
  {
    QPainter p(&image);
    for (int row = 0; row < kRows; ++row) drawRow(p, r, row);
  }
  for (auto _ : state) {
    QPainter p(&image);
    drawRow(p, r, kRows / 2);
  }
}

// The same runs through QPainter::drawText, each at its first cell.
void qtRow(QPainter& p, const TerminalRenderer& r, const QFont (&fonts)[4], int row) {
  const double y = 6 + row * r.cellHeight();
  const tk::TerminalLine& line = screen().lines[static_cast<std::size_t>(row)];
  p.fillRect(QRectF(6, y, kColumns * r.cellWidth(), r.cellHeight()), qColor({theme().colors().background, 1}));
  for (const tk::TerminalRun& run : line.runs) {
    const tk::TerminalStyle& style = tk::styleAt(screen().styles, run.style);
    const auto colors = TerminalRenderer::styleColors(style, theme());
    const double x = 6 + run.column * r.cellWidth();
    if (colors.background) p.fillRect(QRectF(x, y, run.width() * r.cellWidth(), r.cellHeight()), qColor(*colors.background));
    const int face = (style.flags.contains(tk::TerminalStyle::Flags::kBold) ? 1 : 0) +
                     (style.flags.contains(tk::TerminalStyle::Flags::kItalic) ? 2 : 0);
    p.setFont(fonts[face]);
    p.setPen(qColor(colors.text));
    p.drawText(QPointF(x, y + r.ascent()), QString::fromStdString(run.text));
  }
}

void qtFull(benchmark::State& state, bool oneRow) {
  const double scale = static_cast<double>(state.range(0));
  TerminalRenderer r(typeface(), kFontSize, scale);
  QImage image = canvas(r, scale);
  QFont fonts[4];
  for (int i = 0; i < 4; ++i) {
    fonts[i] = QFont("JetBrains Mono");
    fonts[i].setPixelSize(static_cast<int>(kFontSize));
    fonts[i].setBold(i & 1);
    fonts[i].setItalic(i & 2);
  }
  {
    QPainter p(&image);
    for (int row = 0; row < kRows; ++row) qtRow(p, r, fonts, row);
  }
  for (auto _ : state) {
    QPainter p(&image);
    if (oneRow) {
      qtRow(p, r, fonts, kRows / 2);
    } else {
      for (int row = 0; row < kRows; ++row) qtRow(p, r, fonts, row);
    }
  }
}

void qtDrawTextFull(benchmark::State& state) { qtFull(state, false); }
void qtDrawTextOneRow(benchmark::State& state) { qtFull(state, true); }

BENCHMARK(rendererFull)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(qtDrawTextFull)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(rendererFirstFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(rendererOneRow)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(qtDrawTextOneRow)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
