// The text body's main-thread work for an 8 MiB log of some 200,000
// coloured spans, each step beside one 60 Hz frame (16.7 ms) measured in the
// same run: a full build put into the view (the main thread's share: handing
// the text to the pool, then taking the document made there), a 64 KiB piece
// appended, the paint of a recolouring after a theme switch and after an edit
// (the main thread's share: taking the text, then colouring), the line
// starts after a keystroke at the end
// of a 200,000-line text (the bare update and the whole keystroke in an
// editing body), and one ruler draw. Every timed step ends with the next
// frame painted offscreen, as the screen would show it.
//
// Goals: the append, the line starts and a ruler draw within one frame; the
// full swap and the recolour paint each under 100 ms.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QImage>
#include <QScrollBar>

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "app/textviewer/file_text_body.h"
#include "platform/main_queue.h"
#include "textviewer/file_ruler_lines.h"
#include "textviewer/file_text_build.h"
#include "textviewer/file_text_model.h"

namespace {

using namespace norvo;
using textviewer::FileSyntax;
using textviewer::FileTextBuild;
using textviewer::FileTextModel;
using textviewer::FileTextStyle;
using BodyBenchClock = std::chrono::steady_clock;

constexpr std::size_t kBodyBenchBytes = 8 * 1024 * 1024;
constexpr std::size_t kBodyBenchPiece = 64 * 1024;
constexpr int kBodyBenchLines = 200'000;

// Syslog and application lines dense with times, numbers, levels and quoted
// strings: about one span per forty bytes.
std::string bodyBenchLog(std::size_t bytes, unsigned seed) {
  std::mt19937 random(seed);
  std::string out;
  out.reserve(bytes + 256);
  for (std::size_t n = 0; out.size() < bytes; ++n) {
    const auto v = std::to_string(random() % 100000);
    out += "2025-03-03T09:15:" + std::to_string(10 + n % 50) + ".482Z box app[" + v + "]: ERROR id=" + v +
           " size=" + v + " took " + v + " ms \"queue " + v + "\" retry 3 of 5\n";
    out += "Mar  3 09:15:09 box kernel: [ 1234.5678] WARNING usb 1-1: device " + v + " port " + v + " hub 4\n";
  }
  out.resize(bytes);
  out.back() = '\n';
  return out;
}

FileTextStyle bodyBenchStyle(bool dark) {
  terminalkit::TerminalTheme::Fields fields;
  fields.foreground = dark ? 0xD0D0D0 : 0x202020;
  fields.background = dark ? 0x1E1E1E : 0xFAFAFA;
  for (std::size_t i = 0; i < fields.ansi.size(); ++i)
    fields.ansi[i] = static_cast<terminalkit::Rgb>((dark ? 0x405060 : 0x102030) + 0x0A0A0A * i);
  return {terminalkit::TerminalTheme(fields), terminalkit::TerminalFontChoice(), 13};
}

std::shared_ptr<const FileTextBuild> bodyBenchBuild(const std::string& bytes, std::int64_t base, bool atLineStart) {
  return std::make_shared<const FileTextBuild>(FileTextBuild::make(
      FileTextModel::splitUTF8(bytes).text, FileSyntax(FileSyntax::log), bodyBenchStyle(false), base, atLineStart));
}

const std::shared_ptr<const FileTextBuild>& bodyBenchWhole() {
  static const auto build = bodyBenchBuild(bodyBenchLog(kBodyBenchBytes, 107), 0, true);
  return build;
}

// A body on screen (offscreen) over a model, with its builds and
// recolourings run when the benchmark says.
struct BodyOnScreen {
  std::shared_ptr<platform::ManualMainQueue> queue = std::make_shared<platform::ManualMainQueue>();
  std::vector<std::function<void()>> jobs;
  std::shared_ptr<FileTextModel> model;
  std::unique_ptr<app_textviewer::FileTextBody> body;
  QImage frame{960, 720, QImage::Format_ARGB32_Premultiplied};
  bool dark = false;

  BodyOnScreen() {
    FileTextModel::Options options;
    options.queue = queue;
    options.runBuild = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
    model = FileTextModel::make({"/var/log/app.log", "app.log"}, nullptr, {}, options);
    model->setStyle(bodyBenchStyle(false));
    app_textviewer::FileTextBody::Options bodyOptions;
    bodyOptions.queue = queue;
    bodyOptions.runBuild = options.runBuild;
    body = std::make_unique<app_textviewer::FileTextBody>(bodyOptions, nullptr);
    body->resize(frame.size());
    body->show();
    update();
    drawFrame();
  }
  void update() {
    body->update(model, bodyBenchStyle(dark), [](double) {});
  }
  // Shows a new text; gives the main thread's seconds, not the pool's.
  double show(std::shared_ptr<const FileTextBuild> build) {
    const auto units = static_cast<std::int64_t>(build->text.size());
    const double seconds = mainThreadSeconds([&] {
      model->takeBuild(std::move(build), true, units);
      update();
    });
    runJobs();  // the old text taken apart
    return seconds;
  }
  // The main thread's seconds for `begin`, then for taking what the pool
  // made (the pool's work not timed) up to the next frame.
  double mainThreadSeconds(const std::function<void()>& begin) {
    auto start = BodyBenchClock::now();
    begin();
    double seconds = secondsSince(start);
    runJobs();
    start = BodyBenchClock::now();
    queue->runPending();
    drawFrame();
    return seconds + secondsSince(start);
  }
  static double secondsSince(BodyBenchClock::time_point since) {
    return std::chrono::duration<double>(BodyBenchClock::now() - since).count();
  }
  // The next frame, painted as the screen would paint it.
  void drawFrame() {
    QApplication::processEvents();
    body->render(&frame);
  }
  void runJobs() {
    for (auto& job : std::exchange(jobs, {})) job();
  }
};

double bodyBenchSeconds(BodyBenchClock::time_point since) { return BodyOnScreen::secondsSince(since); }

// Minor page faults per round, main thread and pool jobs together: on a
// loaded virtual machine, touching megabytes of fresh memory can cost more
// than the work in it.
struct BodyBenchFaults {
  benchmark::State& state;
  long start = now();
  static long now() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
  }
  ~BodyBenchFaults() {
    state.counters["faults"] =
        benchmark::Counter(static_cast<double>(now() - start), benchmark::Counter::kAvgIterations);
  }
};

void BM_FullSwap(benchmark::State& state) {
  BodyOnScreen screen;
  const auto& whole = bodyBenchWhole();
  BodyBenchFaults faults{state};
  for (auto _ : state) state.SetIterationTime(screen.show(whole));
  if (screen.body->generation() != screen.model->generation()) state.SkipWithError("the text was not shown");
  state.counters["spans"] = static_cast<double>(whole->spans.size());
  state.counters["lines"] = static_cast<double>(whole->lineStarts.size());
}
BENCHMARK(BM_FullSwap)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_Append64KiB(benchmark::State& state) {
  BodyOnScreen screen;
  screen.show(bodyBenchWhole());
  std::int64_t base = static_cast<std::int64_t>(bodyBenchWhole()->text.size());
  const std::string piece = bodyBenchLog(kBodyBenchPiece, 108);
  for (auto _ : state) {
    state.PauseTiming();
    auto build = bodyBenchBuild(piece, base, true);
    const auto units = static_cast<std::int64_t>(build->text.size());
    base += units;
    state.ResumeTiming();
    const auto start = BodyBenchClock::now();
    screen.model->takeBuild(std::move(build), false, units);
    screen.update();
    screen.drawFrame();
    state.SetIterationTime(bodyBenchSeconds(start));
  }
}
BENCHMARK(BM_Append64KiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// A switch between light and dark: the spans still fit the text, so the
// main thread only paints the new colours.
void BM_RecolourPaint(benchmark::State& state) {
  BodyOnScreen screen;
  screen.show(bodyBenchWhole());
  int painted = screen.body->paints();
  for (auto _ : state) {
    screen.dark = !screen.dark;
    state.SetIterationTime(screen.mainThreadSeconds([&] {
      screen.update();
      screen.queue->runPending();
    }));
    if (screen.body->paints() != ++painted) state.SkipWithError("the recolouring did not paint");
  }
}
BENCHMARK(BM_RecolourPaint)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// A recolouring after an edit: the pause runs out, the main thread takes the
// edited text, the pool tokenises it (not timed), and the main thread paints.
void BM_RecolourAfterEdit(benchmark::State& state) {
  BodyOnScreen screen;
  screen.show(bodyBenchWhole());
  screen.model->setEditing(true);
  screen.update();
  int painted = screen.body->paints();
  BodyBenchFaults faults{state};
  for (auto _ : state) {
    state.PauseTiming();
    screen.body->insertPlainText(QStringLiteral("x"));
    state.ResumeTiming();
    state.SetIterationTime(
        screen.mainThreadSeconds([&] { screen.queue->advance(app_textviewer::FileTextBody::kRecolorPause); }));
    if (screen.body->paints() != ++painted) state.SkipWithError("the recolouring did not paint");
  }
}
BENCHMARK(BM_RecolourAfterEdit)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

std::string bodyBenchNumberedLines() {
  std::string text;
  for (int i = 0; i < kBodyBenchLines; ++i) text += "line " + std::to_string(i) + " of the file\n";
  return text;
}

// The bookkeeping alone: one unit typed after the final line feed.
void BM_UpdateLineStarts(benchmark::State& state) {
  const auto build = bodyBenchBuild(bodyBenchNumberedLines(), 0, true);
  std::u16string text = build->text + u'x';
  const auto n = static_cast<std::int64_t>(text.size());
  for (auto _ : state) {
    auto starts = textviewer::updateLineStarts(build->lineStarts, n - 1, 1, 1, text);
    benchmark::DoNotOptimize(starts);
  }
}
BENCHMARK(BM_UpdateLineStarts)->Unit(benchmark::kMillisecond);

// One keystroke at the end of a 200,000-line text in an editing body, up to
// the next frame: the edit's bookkeeping and the pause's timer set.
void BM_KeystrokeAtEnd(benchmark::State& state) {
  BodyOnScreen screen;
  screen.show(bodyBenchBuild(bodyBenchNumberedLines(), 0, true));
  screen.model->setEditing(true);
  screen.update();
  auto cursor = screen.body->textCursor();
  cursor.movePosition(QTextCursor::End);
  screen.body->setTextCursor(cursor);
  screen.drawFrame();
  for (auto _ : state) {
    const auto start = BodyBenchClock::now();
    screen.body->insertPlainText(QStringLiteral("x"));
    screen.drawFrame();
    state.SetIterationTime(bodyBenchSeconds(start));
  }
  if (screen.body->ruler()->lineStarts.size() != static_cast<std::size_t>(kBodyBenchLines + 1))
    state.SkipWithError("the typed line got no start");
}
BENCHMARK(BM_KeystrokeAtEnd)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);

// The whole text read back as the model's units, as a save and each
// recolouring do: what a keystroke would cost if it read the whole text.
void BM_WholeTextRead(benchmark::State& state) {
  BodyOnScreen screen;
  screen.show(bodyBenchWhole());
  for (auto _ : state) {
    auto units = screen.body->text();
    benchmark::DoNotOptimize(units);
  }
}
BENCHMARK(BM_WholeTextRead)->Unit(benchmark::kMillisecond);

// One draw of the ruler half way down the 8 MiB log.
void BM_RulerDraw(benchmark::State& state) {
  BodyOnScreen screen;
  screen.show(bodyBenchWhole());
  auto* bar = screen.body->verticalScrollBar();
  bar->setValue(bar->maximum() / 2);
  screen.drawFrame();
  auto* ruler = screen.body->ruler();
  QImage strip(ruler->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    ruler->render(&strip);
  }
  if (ruler->drawn().empty()) state.SkipWithError("the ruler drew no numbers");
}
BENCHMARK(BM_RulerDraw)->Unit(benchmark::kMillisecond);

}  // namespace
