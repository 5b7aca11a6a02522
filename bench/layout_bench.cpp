// The saved layout and shared desks against one 60 Hz frame (16.7 ms): the
// window layer saves on the main thread after each change and loads once at
// start, the running-shells model rebuilds desks from every listing, and a
// desk is fitted whenever it opens or merges.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench/support.h"
#include "layout/desk_fit.h"
#include "layout/layout_json.h"
#include "layout/layout_store.h"
#include "layout/shared_desks.h"

namespace norvo::layout {
namespace {

constexpr double kFrameMs = 1000.0 / 60;

SavedPane shell(int window, int desk, int pane) {
  SavedPane p;
  p.keeper = "k-" + std::to_string(window) + "-" + std::to_string(desk) + "-" + std::to_string(pane);
  p.directory = "/home/user/projects/norvo/src";
  p.tabName = "pane " + std::to_string(pane);
  if (pane % 3 == 0) p.host = SavedDestination{"build.example.org", "user", 22, "", false};
  return p;
}

// Eight panes: two columns of two rows each, the last row a stack of two.
SavedPane desk(int window, int d) {
  auto column = [&](int first) {
    SavedPane stack;
    stack.tabs = {shell(window, d, first + 2), shell(window, d, first + 3)};
    SavedPane rows;
    rows.axis = SplitAxis::kVertical;
    rows.children = {shell(window, d, first), shell(window, d, first + 1), stack};
    rows.fractions = {0.5, 0.25, 0.25};
    return rows;
  };
  SavedPane root;
  root.axis = SplitAxis::kHorizontal;
  root.children = {column(0), column(4)};
  root.fractions = {0.5, 0.5};
  return root;
}

SavedLayout bigLayout() {
  SavedLayout layout;
  for (int w = 0; w < 20; ++w) {
    SavedWindow window;
    window.id = "window-" + std::to_string(w);
    window.frame = std::vector<double>{0, 0, 1440, 900};
    window.boot = "boot";
    for (int d = 0; d < 10; ++d) window.tabs.push_back(SavedTab{desk(w, d), shell(w, d, 0).keeper, "desk"});
    layout.windows.push_back(std::move(window));
  }
  return layout;
}

// Shown beside each figure so the two read together.
void reportFrame(benchmark::State& state) { state.counters["frame_ms"] = kFrameMs; }

void BM_LayoutSave(benchmark::State& state) {
  const std::string dir = bench::makeTempDir("layout-bench");
  LayoutStore store(dir + "/layout.json");
  const SavedLayout layout = bigLayout();
  for (auto _ : state)
    if (!store.save(layout)) bench::die("save failed");
  reportFrame(state);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LayoutSave)->Unit(benchmark::kMillisecond);

// The part of a save that is the app's own work, without the disk's sync.
void BM_LayoutEncode(benchmark::State& state) {
  const SavedLayout layout = bigLayout();
  for (auto _ : state) {
    auto text = encodeLayout(layout);
    benchmark::DoNotOptimize(text);
  }
  reportFrame(state);
}
BENCHMARK(BM_LayoutEncode)->Unit(benchmark::kMillisecond);

void BM_LayoutLoad(benchmark::State& state) {
  const std::string dir = bench::makeTempDir("layout-bench");
  LayoutStore store(dir + "/layout.json");
  const SavedLayout layout = bigLayout();
  if (!store.save(layout)) bench::die("save failed");
  for (auto _ : state) {
    SavedLayout loaded = store.load();
    if (loaded.windows.size() != 20) bench::die("load lost windows");
    benchmark::DoNotOptimize(loaded);
  }
  reportFrame(state);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LayoutLoad)->Unit(benchmark::kMillisecond);

// 500 kept shells: 100 desks of five, each desk published twice (an old and
// a newer arrangement on different shells).
void BM_DesksFrom500Texts(benchmark::State& state) {
  std::vector<std::pair<std::string, std::string>> listed;
  for (int d = 0; d < 100; ++d) {
    SavedPane root;
    root.axis = SplitAxis::kHorizontal;
    for (int p = 0; p < 5; ++p) root.children.push_back(shell(0, d, p));
    root.fractions.assign(5, 0.2);
    auto a = SharedArrangement::make(SavedTab{root, shell(0, d, 0).keeper, "desk"}, "desk-" + std::to_string(d), "laptop");
    for (int p = 0; p < 5; ++p) {
      a->at = 1765880000000.0 + (p < 2 ? 0 : 1000);
      listed.emplace_back(shell(0, d, p).keeper, a->json());
    }
  }
  for (auto _ : state) {
    auto desks = SharedDesks::desks(listed);
    if (desks.size() != 100) bench::die("desks lost");
    benchmark::DoNotOptimize(desks);
  }
  reportFrame(state);
}
BENCHMARK(BM_DesksFrom500Texts)->Unit(benchmark::kMillisecond);

PaneTree<int> tree64(int& next, int depth) {
  if (depth == 0) return PaneTree<int>(next++);
  std::vector<PaneTree<int>> children;
  for (int i = 0; i < 2; ++i) children.push_back(tree64(next, depth - 1));
  return PaneTree<int>::split(depth % 2 ? SplitAxis::kHorizontal : SplitAxis::kVertical, std::move(children), {0.5, 0.5});
}

void BM_Fit64Leaves(benchmark::State& state) {
  int next = 0;
  const RestoredTab<int> tab(tree64(next, 6), 63);
  const DeskRoom room{1440, 900, {200, 120}};
  for (auto _ : state) {
    auto fitted = DeskFit::fit(tab, room);
    benchmark::DoNotOptimize(fitted);
  }
  reportFrame(state);
}
BENCHMARK(BM_Fit64Leaves)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norvo::layout

BENCHMARK_MAIN();
