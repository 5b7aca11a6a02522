// The budget the views' benchmarks are read beside: one 60 Hz frame, slept in
// the same run so that the machine's load shows in both.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace {

void BM_OneFrameAt60Hz(benchmark::State& state) {
  for (auto _ : state) std::this_thread::sleep_for(std::chrono::microseconds(16667));
}
BENCHMARK(BM_OneFrameAt60Hz)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
