// The terminal view's drawing pass and controller: a full redraw of a
// 200x60 screen of many styles, a 3-row partial redraw, the per-frame
// bookkeeping of the controller without painting, and selectedText over
// 10,000 lines; beside QPainter's own drawText of the same rows into the
// same QImage, in the same run.
//
// Goals: full ≤ 4 ms, partial ≤ 0.3 ms, bookkeeping ≤ 20 µs, selectedText
// over 10,000 lines ≤ 30 ms.
#include <benchmark/benchmark.h>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <random>
#include <string>

#include "app/terminal/terminal_view_drawing.h"
#include "terminalkit/terminal_view_core.h"

namespace {

namespace tk = norvo::terminalkit;
namespace v1 = norvo::terminalkit::v1;
using norvo::app_terminal::qColor;
using norvo::app_terminal::TerminalRenderer;
using norvo::app_terminal::TerminalViewDrawing;

constexpr int kColumns = 200, kRows = 60, kStyles = 24;

void fillStyle(v1::TerminalStyle& s, int i) {
  if (i % 3 == 1) s.mutable_foreground()->set_index(static_cast<std::uint32_t>(1 + i % 7));
  if (i % 5 == 2) s.mutable_foreground()->set_rgb(0x40A0E0u + static_cast<std::uint32_t>(i));
  if (i % 7 == 3) s.mutable_background()->set_index(static_cast<std::uint32_t>(i % 8));
  std::uint32_t flags = 0;
  if (i % 4 == 1) flags |= 1;
  if (i % 6 == 2) flags |= 4;
  s.set_flags(flags);
  s.set_underline(static_cast<v1::TerminalUnderline>(i % 9 < 6 ? i % 9 : 0));
}

// One line of words in many styles, with CJK, emoji and box drawing.
void fillLine(v1::TerminalLine& line, std::mt19937& rng) {
  std::uniform_int_distribution<int> letter('a', 'z'), length(2, 9), style(1, kStyles), kind(0, 9);
  int column = 0;
  for (;;) {
    v1::TerminalRun run;
    run.set_style(static_cast<std::uint32_t>(style(rng)));
    const int k = kind(rng);
    int width = 0;
    if (k == 0) {
      run.set_text("漢字仮名交じり");
      run.set_wide(true);
      width = 14;
    } else if (k == 1) {
      run.set_text("🚀🎉");
      run.set_wide(true);
      width = 4;
    } else if (k == 2) {
      run.set_text("┌──┬──┐│");
      width = 8;
    } else {
      std::string text;
      for (int n = length(rng); n > 0; --n) text.push_back(static_cast<char>(letter(rng)));
      text.push_back(' ');
      width = static_cast<int>(text.size());
      run.set_text(text);
    }
    if (column + width > kColumns) break;
    column += width;
    *line.add_runs() = run;
  }
}

struct Scene {
  std::shared_ptr<tk::TerminalModel> model = std::make_shared<tk::TerminalModel>(tk::TerminalID{1}, nullptr);
  std::shared_ptr<tk::TerminalViewCore> core;

  explicit Scene(double scale, int historyLines = 0) {
    v1::TerminalFrame frame;
    frame.set_seq(1);
    frame.set_start_over(true);
    frame.set_columns(kColumns);
    frame.set_rows(kRows);
    for (int i = 0; i < kStyles; ++i) fillStyle(*frame.add_styles(), i);
    std::mt19937 rng(7);
    for (int row = 0; row < kRows; ++row) {
      auto* changed = frame.add_changed_rows();
      changed->set_index(static_cast<std::uint32_t>(row));
      fillLine(*changed->mutable_line(), rng);
    }
    for (int i = 0; i < historyLines; ++i) {
      auto* line = frame.add_history_append();
      fillLine(*line, rng);
      line->set_wrapped(i % 5 == 0);
    }
    (void)model->apply(frame);
    core = tk::TerminalViewCore::make(13, scale, tk::TerminalViewCore::Options{nullptr, {}, {}});
    core->theme = tk::TerminalThemePair::basic().dark;
    core->bounds = tk::TerminalGrid::contentSize(kColumns, kRows, core->font().metrics);
    core->setModel(model);
    core->setFocused(true);
  }
  QImage canvas() const {
    const double scale = core->font().scale;
    QImage image(static_cast<int>(core->bounds.width * scale), static_cast<int>(core->bounds.height * scale),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    return image;
  }
};

void viewFull(benchmark::State& state) {
  Scene scene(static_cast<double>(state.range(0)));
  TerminalViewDrawing drawing;
  QImage image = scene.canvas();
  const QRectF all(0, 0, scene.core->bounds.width, scene.core->bounds.height);
  {
    // Warm, as the Qt side is.
    QPainter p(&image);
    drawing.draw(p, *scene.core, all);
  }
  for (auto _ : state) {
    QPainter p(&image);
    drawing.draw(p, *scene.core, all);
  }
}

void viewPartial(benchmark::State& state) {
  Scene scene(static_cast<double>(state.range(0)));
  TerminalViewDrawing drawing;
  QImage image = scene.canvas();
  {
    QPainter p(&image);
    drawing.draw(p, *scene.core, QRectF(0, 0, scene.core->bounds.width, scene.core->bounds.height));
  }
  const double ch = scene.core->cellHeight();
  const QRectF three(0, 6 + 30 * ch, scene.core->bounds.width, 3 * ch - 0.5);
  for (auto _ : state) {
    QPainter p(&image);
    drawing.draw(p, *scene.core, three);
  }
}

void viewBookkeeping(benchmark::State& state) {
  Scene scene(2);
  tk::TerminalChange change;
  change.rows = {30, 31, 32};
  change.cursorChanged = true;
  int redraws = 0;
  scene.core->invalidate = [&](std::optional<tk::TerminalRect>) { ++redraws; };
  for (auto _ : state) scene.core->modelChanged(change);
  benchmark::DoNotOptimize(redraws);
}

void viewSelectedText(benchmark::State& state) {
  Scene scene(2, 10000);
  const std::int64_t base = scene.model->historyBase();
  scene.core->selection = tk::TerminalSelection{
      {base, 0}, {base + 9999, 0}, tk::TerminalSelection::Granularity::line};
  for (auto _ : state) benchmark::DoNotOptimize(scene.core->selectedText());
}

// The same rows through QPainter::drawText, each run at its first cell.
void qtDrawText(benchmark::State& state, int firstRow, int rows) {
  Scene scene(static_cast<double>(state.range(0)));
  QImage image = scene.canvas();
  QFont fonts[4];
  for (int i = 0; i < 4; ++i) {
    fonts[i] = QFont("JetBrains Mono");
    fonts[i].setPixelSize(13);
    fonts[i].setBold(i & 1);
    fonts[i].setItalic(i & 2);
  }
  const tk::TerminalTheme& theme = scene.core->theme;
  const double cw = scene.core->cellWidth(), ch = scene.core->cellHeight(), ascent = scene.core->font().metrics.ascent;
  const auto& styles = scene.model->styles();
  for (auto _ : state) {
    QPainter p(&image);
    for (int row = firstRow; row < firstRow + rows; ++row) {
      const double y = 6 + row * ch;
      p.fillRect(QRectF(6, y, kColumns * cw, ch), qColor({theme.colors().background, 1}));
      for (const tk::TerminalRun& run : scene.model->screen()[static_cast<std::size_t>(row)].runs) {
        const tk::TerminalStyle& style = tk::styleAt(styles, run.style);
        const auto colors = tk::styleColors(style, theme.colors());
        const double x = 6 + run.column * cw;
        if (colors.background) p.fillRect(QRectF(x, y, run.width() * cw, ch), qColor(*colors.background));
        const int face = (style.flags.contains(tk::TerminalStyle::Flags::kBold) ? 1 : 0) +
                         (style.flags.contains(tk::TerminalStyle::Flags::kItalic) ? 2 : 0);
        p.setFont(fonts[face]);
        p.setPen(qColor(colors.text));
        p.drawText(QPointF(x, y + ascent), QString::fromStdString(run.text));
      }
    }
  }
}

void qtDrawTextFull(benchmark::State& state) { qtDrawText(state, 0, kRows); }
void qtDrawTextPartial(benchmark::State& state) { qtDrawText(state, 30, 3); }

BENCHMARK(viewFull)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(qtDrawTextFull)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(viewPartial)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(qtDrawTextPartial)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(viewBookkeeping)->Unit(benchmark::kMicrosecond);
BENCHMARK(viewSelectedText)->Unit(benchmark::kMillisecond);

}  // namespace
