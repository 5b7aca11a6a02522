// Desk titles as the desk strip reads them: one title per pill, 50 desks,
// against one 60 Hz frame (16.7 ms). The window keeps its titles until a
// desk, one of its shells or the host book changes; the second figure makes
// them anew for every pill, as they would be without that.
#include <benchmark/benchmark.h>

#include "desks/window_model.h"
#include "platform/main_queue.h"

namespace norvo::desks {
namespace {

namespace tv1 = ::terminal::v1;
constexpr double kFrameMs = 1000.0 / 60;
constexpr int kDesks = 50;

struct Services : WindowServices {
  ConnectModel connectModel;
  WebPages registry;
  session::TerminalSession* session() override { return nullptr; }
  ConnectModel& connect() override { return connectModel; }
  WebPages& pages() override { return registry; }
  AttentionTracker* attention() override { return nullptr; }
  void scheduleSave() override {}
  WindowModel* model(std::string_view) override { return nullptr; }
  void askBeforeEnding(WindowModel&, std::vector<std::string>, std::function<void()> proceed) override { proceed(); }
};

// 50 desks of three shells, half on hosts, in folders and programs that
// repeat so that every rule of telling titles apart runs.
struct Strip {
  std::shared_ptr<platform::ManualMainQueue> queue = std::make_shared<platform::ManualMainQueue>();
  Services app;
  std::shared_ptr<WindowModel> window = WindowModel::make("bench", app);

  Strip() {
    std::uint64_t id = 0;
    for (int d = 0; d < kDesks; ++d) {
      WindowTab::Handles handles;
      std::vector<PaneTree> leaves;
      for (int p = 0; p < 3; ++p) {
        std::optional<core::v1::Destination> where;
        if (d % 2 == 1) {
          where.emplace();
          where->set_host("build" + std::to_string(d % 4) + ".example.org");
          where->set_user("me");
        }
        auto h = std::make_shared<session::TerminalHandle>(++id, where, queue);
        tv1::TerminalInfo info;
        info.set_directory("/home/me/projects/app" + std::to_string(d % 5) + "/src");
        info.set_program(d % 3 == 0 ? "vim" : "-zsh");
        h->setInfo(info);
        h->setHostHome("/home/me");
        handles[id] = h;
        leaves.emplace_back(PaneID::terminal(id));
      }
      PaneTree tree = PaneTree::split(SplitAxis::kHorizontal, leaves, {0.4, 0.3, 0.3});
      window->addDesk(std::make_shared<WindowTab>(hosts::Uuid::random(), TabModel(tree, PaneID::terminal(id - 2)),
                                                  handles),
                      false);
    }
  }
};

void reportFrame(benchmark::State& state) { state.counters["frame_ms"] = kFrameMs; }

void BM_StripTitlesKept(benchmark::State& state) {
  Strip strip;
  for (auto _ : state)
    for (const auto& desk : strip.window->tabs()) benchmark::DoNotOptimize(strip.window->title(*desk));
  reportFrame(state);
}
BENCHMARK(BM_StripTitlesKept)->Unit(benchmark::kMicrosecond);

void BM_StripTitlesMadePerPill(benchmark::State& state) {
  Strip strip;
  for (auto _ : state) {
    for (const auto& desk : strip.window->tabs()) {
      strip.app.connectModel.observe(connect::ConnectField::kBook).notify();  // drops the kept titles
      benchmark::DoNotOptimize(strip.window->title(*desk));
    }
  }
  reportFrame(state);
}
BENCHMARK(BM_StripTitlesMadePerPill)->Unit(benchmark::kMillisecond);

// After one shell changes: the first pill makes all titles, the rest read them.
void BM_StripTitlesAfterAChange(benchmark::State& state) {
  Strip strip;
  auto* shell = strip.window->tabs().front()->firstHandle();
  int n = 0;
  for (auto _ : state) {
    shell->setTitle("t" + std::to_string(++n));
    for (const auto& desk : strip.window->tabs()) benchmark::DoNotOptimize(strip.window->title(*desk));
  }
  reportFrame(state);
}
BENCHMARK(BM_StripTitlesAfterAChange)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norvo::desks

BENCHMARK_MAIN();
