// The command history full (10,000 records): recording one more command,
// its prune included, which every finished command costs on the main
// thread; a save of the whole file, which a burst of commands costs once;
// a load, which the first use costs; and what one draw of the history page
// derives (the shown records, their days and the host chips, asking a book of
// 20 hosts per record). All against one 60 Hz frame (16.7 ms): a record
// should cost well under 1 ms, a draw's lists fit in a frame.
#include <benchmark/benchmark.h>

#include "attention/command_history.h"
#include "attention/history_list.h"
#include "base/private_file.h"
#include "base/testing/temp_dir.h"

namespace norvo::attention {
namespace {

constexpr double kFrameMs = 1000.0 / 60;

struct Full {
  base::testing::TempDir dir{"nv-history-bench"};
  std::shared_ptr<platform::ManualMainQueue> queue = std::make_shared<platform::ManualMainQueue>();
  HistoryTime now = HistoryClock::now();
  std::unique_ptr<CommandHistory> history;
  session::TerminalHandle handle{1, std::nullopt, queue};

  Full() {
    std::vector<CommandRecord> records;
    for (int i = 0; i < static_cast<int>(CommandHistory::kMaxRecords); ++i) {
      CommandRecord r;
      r.id = hosts::Uuid::random();
      r.command = "git commit -m 'change number " + std::to_string(i) + "'";
      r.exitCode = i % 7 == 0 ? 1 : 0;
      r.durationMs = static_cast<std::uint64_t>(i) * 13;
      r.finished = now - std::chrono::hours(24 * 20) + std::chrono::seconds(i * 60);
      r.host = i % 2 ? "this computer" : "box" + std::to_string(i % 20) + ".example";
      r.folder = "~/src/project";
      r.pane = "keeper-" + std::to_string(i % 40);
      records.push_back(std::move(r));
    }
    if (!base::writePrivateFile(path(), encodeHistory(records))) std::abort();
    history = load();
    handle.setKeeperID("keeper-1");
    handle.setDirectory("/home/ann/src");
  }
  std::string path() const { return (dir.path() / "history.json").string(); }
  std::unique_ptr<CommandHistory> load() const {
    CommandHistory::Options options;
    options.queue = queue;
    options.now = [this] { return now; };
    options.home = "/home/ann";
    return std::make_unique<CommandHistory>(path(), std::move(options));
  }
};

void frame(benchmark::State& state) { state.counters["frame_ms"] = kFrameMs; }

void BM_RecordWithPrune(benchmark::State& state) {
  Full full;
  tv1::TerminalCommandFinished finished;
  finished.set_command("make -j8 test");
  finished.set_exit_code(0);
  finished.set_duration_ms(1234);
  for (auto _ : state) full.history->record(finished, full.handle, "this computer", std::nullopt);
  frame(state);
}
BENCHMARK(BM_RecordWithPrune)->Unit(benchmark::kMicrosecond);

void BM_Save(benchmark::State& state) {
  Full full;
  for (auto _ : state) full.history->save();
  frame(state);
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);

void BM_Load(benchmark::State& state) {
  Full full;
  for (auto _ : state) benchmark::DoNotOptimize(full.load());
  frame(state);
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

void BM_DrawLists(benchmark::State& state) {
  Full full;
  std::vector<hosts::SavedHost> book;
  for (int i = 0; i < 20; ++i) {
    hosts::SavedHost h;
    h.id = hosts::Uuid::random();
    h.address = "box" + std::to_string(i) + ".example";
    book.push_back(h);
  }
  HistoryHostLookup lookup;
  lookup.byID = [&](const hosts::Uuid& id) -> std::optional<hosts::SavedHost> {
    for (const auto& h : book)
      if (h.id == id) return h;
    return std::nullopt;
  };
  lookup.byText = [&](std::string_view text) -> std::optional<hosts::SavedHost> {
    for (const auto& h : book)
      if (h.address == text) return h;
    return std::nullopt;
  };
  const HistoryFilter filter{HistoryFilter::Kind::kHost, "place:this computer"};
  for (auto _ : state) {
    const auto list = shown(full.history->records(), filter, "commit", lookup);
    benchmark::DoNotOptimize(days(list));
    benchmark::DoNotOptimize(hostChoices(full.history->records(), lookup));
  }
  frame(state);
}
BENCHMARK(BM_DrawLists)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norvo::attention

BENCHMARK_MAIN();
