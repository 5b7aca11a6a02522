// Queue hand-off cost between two threads, the pattern every pipeline here uses.
#include <benchmark/benchmark.h>

#include <thread>

#include "base/queue.h"

static void BM_QueueHandOff(benchmark::State& state) {
  norvo::base::Queue<int> q(1024);
  std::jthread consumer([&] {
    while (q.pop()) {
    }
  });
  int i = 0;
  for (auto _ : state) q.push(i++);
  q.close();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueueHandOff);

BENCHMARK_MAIN();
