// The side panel's history segment against one 60 Hz frame (16.7 ms), in one
// run: one draw (the pane's records found, the rows in view built and
// painted) over a history of 10,000 records, 5,000 of them this pane's.
#include <benchmark/benchmark.h>

#include <QPixmap>
#include <filesystem>

#include "app/panel/panel_segments.h"
#include "bench/support.h"

namespace norvo::app_panel {
namespace {

// Records alternate between two panes, so a draw has to pass over 5,000 foreign records to find
// its own 5,000.
constexpr int kRecords = 10'000;

std::vector<attention::CommandRecord> sidePanelRecords() {
  std::vector<attention::CommandRecord> out;
  const auto start = attention::HistoryClock::now() - std::chrono::hours(24 * 20);
  for (int n = 0; n < kRecords; ++n) {
    attention::CommandRecord r;
    r.id = hosts::Uuid::random();
    r.command = "kubectl --context prod-" + std::to_string(n) + " get pods -o wide";
    if (n % 7 == 0) r.exitCode = 1;
    if (n % 3 != 0) r.durationMs = static_cast<std::uint64_t>(n) * 37;
    // One record a minute: the last ends 9,999 minutes, just under seven days, after a start
    // twenty days back, so none lies in the future.
    r.finished = start + std::chrono::minutes(n);
    r.host = "this computer";
    r.pane = n % 2 == 0 ? "k-this" : "k-other";
    out.push_back(std::move(r));
  }
  return out;
}

void BM_HistorySegmentDraw(benchmark::State& state) {
  const std::string dir = bench::makeTempDir("side-panel-bench");
  snippets::SnippetsModel snippets(dir + "/snippets.json");
  connect::ConnectModel connect;
  attention::CommandHistory::Options options;
  options.queue = std::make_shared<platform::ManualMainQueue>();
  attention::CommandHistory history(dir + "/history.json", options);
  history.setRecords(sidePanelRecords());
  // The session may be null here because the history view uses it only when Run Again is clicked,
  // which this run never does.
  PanelSources sources{nullptr, snippets, connect, history, {}, "/home/bench"};
  auto handle = std::make_shared<session::TerminalHandle>(1, std::nullopt, options.queue);
  handle->setKeeperID("k-this");
  HistorySegmentView view(sources, nullptr);
  view.resize(310, 700);
  view.show();
  view.setHandle(handle.get());
  for (auto _ : state) {
    // refresh() forgets which rows were built, so each pass builds them anew although nothing
    // changed; grab() then paints them.
    view.refresh();
    QPixmap drawn = view.grab();
    benchmark::DoNotOptimize(drawn);
  }
  // Zero rows would mean that the loop timed an empty list, and more than 40 that rows far outside
  // the 700-pixel view were built too.
  if (view.rowsBuilt() == 0 || view.rowsBuilt() > 40) bench::die("the rows in view were not built alone");
  view.setHandle(nullptr);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_HistorySegmentDraw)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norvo::app_panel
