// The attention tracker under a stream of terminal events: a status change,
// a finished command or a bell, each on the next of 500 panes, then the main
// queue's turn that recounts the panes needing the user and sends a changed
// count to the launcher on a private bus (when dbus-daemon runs here). The
// second figure is the same loop with the count never started. Both against
// one 60 Hz frame (16.7 ms): an event with its recount should cost well under
// 1 ms.
#include <benchmark/benchmark.h>

#include "attention/attention.h"
#include "platform/system_log.h"
#include "platform/testing/private_bus.h"

namespace norvo::attention {
namespace {

using namespace std::chrono_literals;
constexpr double kFrameMs = 1000.0 / 60;
constexpr int kPanes = 500;

struct Panes {
  std::shared_ptr<platform::ManualMainQueue> queue = std::make_shared<platform::ManualMainQueue>();
  std::vector<std::shared_ptr<TerminalHandle>> handles;
  std::shared_ptr<Attention> tracker;
  std::uint64_t step = 0;

  // One bus for every run of the benchmarks.
  static platform::testing::PrivateBus& bus() {
    static platform::testing::PrivateBus shared;
    return shared;
  }

  explicit Panes(bool count) {
    Attention::Options options;
    options.queue = queue;
    const TimePoint start = Clock::now();
    options.now = [this, start] { return start + std::chrono::duration_cast<Clock::duration>(queue->now()); };
    options.launcher = std::make_shared<platform::LauncherCount>(
        platform::LauncherCount::Options{bus().running() ? bus().address() : "unix:path=/nonexistent/bus"});
    tracker = std::make_shared<Attention>(std::move(options));
    for (int i = 1; i <= kPanes; ++i) {
      auto h = std::make_shared<TerminalHandle>(i, std::nullopt, queue);
      h->setKeeperID("keeper-" + std::to_string(i));
      h->setTitle("shell " + std::to_string(i));
      handles.push_back(h);
    }
    tracker->handles = [this] { return handles; };
    tracker->isInView = [](const TerminalHandle& h) { return h.id() == 1; };
    auto rules = hosts::PushRules::defaults();
    rules.commandSeconds = 1;
    tracker->rules = [rules] { return rules; };
    if (count) tracker->start();
  }

  // One event on the next pane, then the queue's turn; the clock moves 1 ms.
  void event() {
    TerminalHandle& h = *handles[step % kPanes];
    switch (step % 3) {
      case 0: {
        tv1::TerminalStatus s;
        s.set_state((step / kPanes) % 2 == 0 ? "blocked" : "working");
        s.set_app("claude");
        s.set_kind("permission");
        tracker->statusChanged(s, h);
        break;
      }
      case 1: {
        tv1::TerminalCommandFinished c;
        c.set_command("make -j8 all");
        c.set_exit_code(0);
        c.set_duration_ms(2500);
        tracker->commandFinished(c, h);
        break;
      }
      default:
        tracker->bell(h);
        // Looked at now and then, so that bells keep marking panes unread.
        if (step % 7 == 0) tracker->seen(h);
    }
    ++step;
    queue->advance(1ms);
  }
};

void run(benchmark::State& state, bool count) {
  auto quiet = platform::setSystemLogSink([](auto, auto, auto, auto) {});
  Panes panes(count);
  for (int i = 0; i < 3 * kPanes; ++i) panes.event();  // every pane has been through each kind once
  for (auto _ : state) panes.event();
  state.SetItemsProcessed(state.iterations());
  state.counters["frame_ms"] = kFrameMs;
  state.counters["count_shown"] = static_cast<double>(panes.tracker->badgeShown());
  platform::setSystemLogSink(std::move(quiet));
}

void BM_EventWithRecount(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_EventWithRecount)->Unit(benchmark::kMicrosecond);

void BM_EventWithoutRecount(benchmark::State& state) { run(state, false); }
BENCHMARK(BM_EventWithoutRecount)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace norvo::attention

BENCHMARK_MAIN();
