// A divider move and a desk's marks against one 60 Hz frame (16.7 ms), side
// by side in one run. The move is what a drag does on each pointer event in
// a desk of 16 places: the new fractions from the drag's start, the tree with
// them, storing it in the desk, and laying the shown split view out again.
// The marks are TabMarks::of over 50 shells, as a pill or the window title
// reads them on every draw.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <memory>
#include <vector>

#include "app/panes/pane_split_view.h"
#include "desks/split_geometry.h"
#include "desks/tab_marks.h"
#include "desks/tab_model.h"
#include "platform/main_queue.h"

namespace norvo::app_panes {
namespace {

using desks::PaneID;
using desks::PaneTree;
using desks::SplitAxis;
constexpr double kFrameMs = 1000.0 / 60;

// Four columns of four panes, shown in a window 1600 by 1000.
struct Desk {
  desks::TabModel tab{tree(), PaneID::terminal(1)};
  std::unique_ptr<PaneSplitView> view;

  static PaneTree tree() {
    std::vector<PaneTree> columns;
    std::uint64_t id = 0;
    for (int c = 0; c < 4; ++c) {
      std::vector<PaneTree> rows;
      for (int r = 0; r < 4; ++r) rows.emplace_back(PaneID::terminal(++id));
      columns.push_back(PaneTree::split(SplitAxis::kVertical, rows, {0.25, 0.25, 0.25, 0.25}));
    }
    return PaneTree::split(SplitAxis::kHorizontal, columns, {0.25, 0.25, 0.25, 0.25});
  }

  Desk() {
    view = std::make_unique<PaneSplitView>(
        tab.shownTree(), [](PaneID) { return new QWidget; },
        [this](const std::vector<std::size_t>& path, const std::vector<double>& fractions) {
          // As the window stores a drag's move: into the tree, then shown in place.
          tab.setTree(tab.tree().settingFractions(fractions, path));
          view->takeFractions(tab.shownTree());
        });
    view->resize(1600, 1000);
    view->show();
    QCoreApplication::processEvents();
  }
};

void BM_DividerMoveIn16Places(benchmark::State& state) {
  Desk desk;
  SplitNode* root = desk.view->nodeAt({});
  const double total = root->length() - 3 * desks::SplitGeometry::kDivider;
  desks::SplitDrag drag(1, total);
  double t = 0;
  for (auto _ : state) {
    t = t > 150 ? -150 : t + 7;
    if (auto fractions = drag.change(root->fractions(), t)) root->store(*fractions);
    QCoreApplication::sendPostedEvents();
  }
  state.counters["frame_ms"] = kFrameMs;
}
BENCHMARK(BM_DividerMoveIn16Places)->Unit(benchmark::kMicrosecond);

void BM_TabMarksOf50Shells(benchmark::State& state) {
  auto queue = std::make_shared<platform::ManualMainQueue>();
  std::vector<std::shared_ptr<session::TerminalHandle>> handles;
  for (std::uint64_t id = 1; id <= 50; ++id) {
    auto h = std::make_shared<session::TerminalHandle>(id, std::nullopt, queue);
    h->setState(session::TerminalHandle::Running{});
    h->setKeeperID("0123456789abcdef");
    session::PaneAttention attention;
    attention.unread = id % 7 == 0;
    attention.status.set_state(id % 5 == 0 ? "working" : id % 11 == 0 ? "blocked" : "");
    if (id % 3 == 0) attention.status.set_progress(static_cast<std::uint32_t>(id));
    h->setAttention(attention);
    handles.push_back(h);
  }
  for (auto _ : state) benchmark::DoNotOptimize(desks::TabMarks::of(handles));
  state.counters["frame_ms"] = kFrameMs;
}
BENCHMARK(BM_TabMarksOf50Shells)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace norvo::app_panes
