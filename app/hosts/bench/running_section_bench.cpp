// The Running section of the hosts page shown again and repainted offscreen
// for 200 shells in 20 host groups, each shell with 12 preview lines, and 10
// desks of two shells open here, as a 30-second refresh and a group toggle do
// in a page of 1100 × 900 that scrolls; beside one 60 Hz frame (16.7 ms) slept
// out in the same run. A section made anew is measured beside them.
//
// Goal: within the frame.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QScrollArea>
#include <chrono>
#include <memory>
#include <string>

#include "app/hosts/running_section.h"
#include "platform/defaults.h"
#include "platform/main_queue.h"
#include "session/testing/fixed_running_shells.h"

namespace {

using namespace norvo;
using session::RunningShell;

struct Section {
  std::shared_ptr<platform::ManualMainQueue> queue = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<platform::MemoryDefaults> defaults = std::make_shared<platform::MemoryDefaults>();
  std::shared_ptr<session::testing::FixedRunningShells> running =
      session::testing::FixedRunningShells::make(queue, defaults);
  std::vector<std::shared_ptr<session::TerminalHandle>> handles;
  std::vector<RunningShell> shells;
  QScrollArea window;
  app_hosts::RunningSection* section = nullptr;
  // Holds back the event loop's repaints of the window and counts the
  // section's paints, which tell that a frame drew it once.
  struct Paints : QObject {
    int count = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::UpdateRequest) return true;
      if (event->type() == QEvent::Paint && watched->objectName() == "running.section") ++count;
      return false;
    }
  } paints;

  Section() {
    for (int i = 0; i < 200; ++i) {
      RunningShell s;
      s.id = "keeper-" + std::to_string(i);
      s.name = i % 3 == 0 ? "bash" : "make";
      s.folder = "~/src/project-" + std::to_string(i % 7);
      s.host = "host-" + std::to_string(i % 20);
      s.hostID = "id-" + std::to_string(i % 20);
      s.state = i % 10 == 0 ? RunningShell::State(RunningShell::Waiting{}) : RunningShell::State(RunningShell::Running{});
      for (int line = 0; line < 12; ++line)
        s.preview.push_back("[" + std::to_string(line) + "] compiling src/module_" + std::to_string(i) + "/part_" +
                            std::to_string(line) + ".cpp -O2 -Wall");
      s.kept = session::tv1::KeptTerminal();
      s.kept->set_keeper_id(s.id);
      // The first 20 shells are open here, two to a desk.
      if (i < 20) {
        s.handle = std::make_shared<session::TerminalHandle>(static_cast<std::uint64_t>(i + 1), std::nullopt, queue);
        handles.push_back(s.handle);
      }
      shells.push_back(std::move(s));
    }
    running->setShells(shells);
    running->desksHere = [] {
      std::vector<layout::SharedArrangement> desks;
      for (int d = 0; d < 10; ++d) {
        layout::SharedArrangement a;
        a.id = "desk-" + std::to_string(d);
        a.device = "this computer";
        layout::SavedPane split;
        split.axis = layout::SplitAxis::kHorizontal;
        for (int m = 0; m < 2; ++m) {
          layout::SavedPane pane;
          pane.keeper = "keeper-" + std::to_string(d * 2 + m);
          split.children.push_back(pane);
          split.fractions.push_back(0.5);
        }
        a.tab.root = split;
        desks.push_back(a);
      }
      return desks;
    };
    // Every group open, as after the user opened them: the most there is to draw.
    for (const auto& group : session::RunningShells::groups(running->shells()))
      if (!running->groupChoices().isOpen(group)) running->groupChoices().toggle(group);
    window.setWidgetResizable(true);
    window.resize(1100, 900);
    // Shown, laid out and visible, but drawn only by paint(): the offscreen
    // window's own repaints from the event loop are held back, else each
    // frame would be drawn twice.
    window.installEventFilter(&paints);
    window.show();
    rebuild();
  }
  // A section made anew, as the page makes it when it first shows.
  void rebuild() {
    delete window.takeWidget();
    section = new app_hosts::RunningSection(*running, connect::HostsActions{},
                                            app_hosts::RunningSection::Room{3, 1100, 900, nullptr});
    window.setWidget(section);
    section->installEventFilter(&paints);
    paint();
  }
  // The page painted as the next frame paints it: all of what is in view,
  // drawn into an image.
  void paint() {
    QApplication::processEvents();
    frame.fill(Qt::transparent);
    window.render(&frame);
  }
  QImage frame{1100, 900, QImage::Format_ARGB32_Premultiplied};
};

// The section's paints per frame, from here to the end of the run: one,
// else the figures do not stand for one frame.
struct PaintsPerFrame {
  Section& s;
  benchmark::State& state;
  int before = s.paints.count;
  ~PaintsPerFrame() {
    state.counters["paints"] =
        static_cast<double>(s.paints.count - before) / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  }
};

// The 30-second refresh: the listings come back, the model tells its views,
// and the page has the section show them again in its widgets.
void BM_RunningSectionRefresh(benchmark::State& state) {
  Section s;
  state.counters["cards"] = static_cast<double>(s.section->cards().size());
  state.counters["desks"] = static_cast<double>(s.section->deskCards().size());
  PaintsPerFrame counted{s, state};
  for (auto _ : state) {
    s.running->setShells(s.shells);
    s.section->refresh();
    s.paint();
  }
}
BENCHMARK(BM_RunningSectionRefresh)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The user closes and opens the first group: its choice changes and the
// section, which hears the choices, follows it.
void BM_RunningSectionGroupToggle(benchmark::State& state) {
  Section s;
  const auto group = session::RunningShells::groups(s.running->shells()).front();
  PaintsPerFrame counted{s, state};
  for (auto _ : state) {
    s.running->groupChoices().toggle(group);
    s.paint();
  }
}
BENCHMARK(BM_RunningSectionGroupToggle)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The page repainted with nothing changed: what any frame of it costs.
void BM_RunningSectionRepaintOnly(benchmark::State& state) {
  Section s;
  PaintsPerFrame counted{s, state};
  for (auto _ : state) s.paint();
}
BENCHMARK(BM_RunningSectionRepaintOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The section made anew, as when the page first shows.
void BM_RunningSectionFirstBuild(benchmark::State& state) {
  Section s;
  PaintsPerFrame counted{s, state};
  for (auto _ : state) s.rebuild();
}
BENCHMARK(BM_RunningSectionFirstBuild)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
