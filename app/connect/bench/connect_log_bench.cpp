// Opening the connection log sheet of a terminal whose log holds 10,000
// lines (100 attempts of 100 lines) and scrolling it to its end, painted
// offscreen, beside a 60 Hz frame's budget of 16.7 ms measured in the same
// run: the "frame" benchmark sleeps out one frame so the two figures sit side
// by side in one table.
//
// Goal: within one frame (the list builds only the rows in view).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <chrono>
#include <memory>

#include "app/connect/connect_log_view.h"

namespace {

using namespace norvo;

std::shared_ptr<session::TerminalHandle> handleWithLongLog() {
  auto handle = std::make_shared<session::TerminalHandle>(1, std::nullopt);
  std::vector<session::ConnectLine> lines;
  const auto start = session::TimePoint(std::chrono::seconds(1'800'000'000));
  for (int attempt = 1; attempt <= 100; ++attempt)
    for (int i = 0; i < 100; ++i) {
      session::ConnectLine line;
      line.id = static_cast<std::int64_t>(lines.size()) + 1;
      line.attempt = attempt;
      line.began = start + std::chrono::minutes(attempt);
      line.elapsedMS = static_cast<std::uint32_t>(i * 37);
      line.stage = static_cast<session::ConnectStage>(1 + i % 4);
      line.text = i == 99 ? "Could not connect: the host closed the connection"
                          : "Step " + std::to_string(i) + " of attempt " + std::to_string(attempt) + " on the host";
      lines.push_back(std::move(line));
    }
  handle->setConnectLog(std::move(lines));
  return handle;
}

// Opens the sheet, shows it, scrolls to the end and paints.
void BM_OpenLogAndScrollToEnd(benchmark::State& state) {
  auto handle = handleWithLongLog();
  for (auto _ : state) {
    app_connect::ConnectLogView view(handle, "Loopback", [] {});
    view.resize(560, 520);
    view.show();
    view.list()->scrollToBottom();
    view.repaint();
    QApplication::processEvents();
    benchmark::DoNotOptimize(view.model()->rowCount());
  }
}
BENCHMARK(BM_OpenLogAndScrollToEnd)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
