// The bridge's two paths against the bare library and entry point, side by
// side in one run:
//   receive: copy, state test and decode of CoreToApp frames recorded from
//            the real core showing `ls --color -lR /usr/share` on a 200x60
//            screen, against protobuf's ParseFromArray of the same bytes;
//   send:    encode and norvocore_send of a request, against norvocore_send
//            of the same request encoded beforehand.
// Goal: the bridge adds at most 10% to each.
#include <signal.h>
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/private_file.h"
#include "bench/support.h"
#include "core/cmd/norvocore/norvocore.h"
#include "corebridge/coding.h"
#include "corebridge/core.h"
#include "engine/keeper/state_files.h"

namespace norvo::bench {
namespace {

using namespace std::chrono_literals;
namespace v1 = core::v1;
using corebridge::Core;

const std::string kKeeper = NORVO_BINARY_DIR "/engine/cmd/tovrel-keeper/tovrel-keeper";

class Recorder {
 public:
  static void callback(void* context, const unsigned char* data, unsigned long length) {
    auto* r = static_cast<Recorder*>(context);
    std::lock_guard lock(r->mu_);
    r->inbox_.emplace_back(reinterpret_cast<const char*>(data), length);
    r->cv_.notify_all();
  }
  std::string next() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, 60s, [&] { return !inbox_.empty(); })) die("the core went quiet");
    std::string b = std::move(inbox_.front());
    inbox_.pop_front();
    return b;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> inbox_;
};

void sendRaw(const v1::AppToCore& m) {
  const std::string bytes = m.SerializeAsString();
  norvocore_send(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

void killKeepers(const std::string& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() != ".json") continue;
    auto text = base::readFile(entry.path().string());
    if (!text) continue;
    if (auto d = keeper::parseDescription(*text)) {
      if (d->pid > 0) ::kill(-static_cast<pid_t>(d->pid), SIGKILL);
      if (d->keeperPid > 0) ::kill(static_cast<pid_t>(d->keeperPid), SIGKILL);
    }
  }
}

// The frames the real core sends for the listing, as it sent them.
std::vector<std::string> recordFrames() {
  const std::string root = makeTempDir("nv-corebridge-bench");
  const std::string keepers = root + "/keepers";
  ::setenv("TOVREL_RUNTIME_DIR", keepers.c_str(), 1);
  Recorder recorder;
  norvocore_start(&Recorder::callback, &recorder);
  v1::AppToCore start;
  start.mutable_start()->set_app_name("Norvo");
  start.mutable_start()->set_keeper_path(kKeeper);
  start.mutable_start()->set_keepers_folder("tovrel");
  start.mutable_start()->set_keepers_override("TOVREL_RUNTIME_DIR");
  sendRaw(start);
  v1::AppToCore open;
  auto* o = open.mutable_open_local();
  o->set_terminal_id(1);
  for (const char* word : {"/bin/ls", "--color", "-lR", "/usr/share"}) o->add_argv(word);
  o->set_columns(200);
  o->set_rows(60);
  sendRaw(open);
  std::vector<std::string> frames;
  for (;;) {
    std::string bytes = recorder.next();
    v1::CoreToApp m;
    if (!m.ParseFromString(bytes)) die("the core sent bytes that do not parse");
    if (m.has_frame()) {
      frames.push_back(std::move(bytes));
      v1::AppToCore ack;
      ack.mutable_ack()->set_terminal_id(1);
      ack.mutable_ack()->set_seq(m.frame().seq());
      sendRaw(ack);
    }
    if (m.has_event() && m.event().has_exited()) break;
  }
  norvocore_stop();
  killKeepers(keepers);
  std::filesystem::remove_all(root);
  return frames;
}

const std::vector<std::string>& frames() {
  static const std::vector<std::string> recorded = recordFrames();
  return recorded;
}

std::int64_t totalBytes() {
  std::int64_t n = 0;
  for (const auto& f : frames()) n += static_cast<std::int64_t>(f.size());
  return n;
}

// A running bridge whose handler keeps nothing; started once for the run.
Core& bridge() {
  static const std::shared_ptr<Core> core = [] {
    frames();  // recorded first, on a core of its own
    auto c = Core::make([](corebridge::Received m) { benchmark::DoNotOptimize(*m); });
    c->start(v1::Start());
    return c;
  }();
  return *core;
}

void BM_ReceiveParseFromArray(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& f : frames()) {
      v1::CoreToApp m;
      benchmark::DoNotOptimize(m.ParseFromArray(f.data(), static_cast<int>(f.size())));
    }
  }
  state.SetBytesProcessed(state.iterations() * totalBytes());
  state.counters["frames"] = static_cast<double>(frames().size());
}
BENCHMARK(BM_ReceiveParseFromArray)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_ReceiveBridge(benchmark::State& state) {
  Core& core = bridge();
  for (auto _ : state) {
    for (const auto& f : frames())
      Core::receiveCallback(&core, reinterpret_cast<const unsigned char*>(f.data()), f.size());
  }
  state.SetBytesProcessed(state.iterations() * totalBytes());
}
BENCHMARK(BM_ReceiveBridge)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

v1::AppToCore keystroke() {
  v1::AppToCore m;
  m.mutable_input()->set_terminal_id(1'000'000);  // no such terminal: the core drops it
  m.mutable_input()->set_text("ls -l\r");
  return m;
}

void BM_SendPreEncoded(benchmark::State& state) {
  bridge();
  const std::string bytes = keystroke().SerializeAsString();
  for (auto _ : state) norvocore_send(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}
BENCHMARK(BM_SendPreEncoded)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_SendBridge(benchmark::State& state) {
  Core& core = bridge();
  const v1::AppToCore request = keystroke();
  for (auto _ : state) core.send(request);
}
BENCHMARK(BM_SendBridge)->Repetitions(9)->ReportAggregatesOnly(true);

// Keeps the median CPU time per iteration of each benchmark's repetitions
// for the verdicts: the caller's own
// work is what the bridge adds, while real time on a shared machine also
// holds the waits for the core's dispatcher.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        perIteration[run.run_name.function_name] = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> perIteration;
};

void verdictLine(const char* what, double bridge, double plain) {
  const double added = plain > 0 ? (bridge / plain - 1) * 100 : 0;
  std::printf("%s: the bridge adds %.1f%% (goal at most 10%%: %s)\n", what, added, verdict(added <= 10));
}

}  // namespace
}  // namespace norvo::bench

int main(int argc, char** argv) {
  // Repetitions of the four take turns, so that a busy moment of a shared
  // machine weighs on a path and its peer alike.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  norvo::bench::bridge();  // records the frames, then starts the bridge
  norvo::bench::Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  auto& t = collector.perIteration;
  if (t.contains("BM_ReceiveBridge") && t.contains("BM_ReceiveParseFromArray"))
    norvo::bench::verdictLine("receive", t["BM_ReceiveBridge"], t["BM_ReceiveParseFromArray"]);
  if (t.contains("BM_SendBridge") && t.contains("BM_SendPreEncoded"))
    norvo::bench::verdictLine("send", t["BM_SendBridge"], t["BM_SendPreEncoded"]);
  norvo::bench::bridge().stop();
  benchmark::Shutdown();
}
