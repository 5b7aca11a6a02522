// Frames: the cost of a full repaint, its encoded size, one terminal under
// an output flood paced to an app that acknowledges every frame, and a
// plain shell's cat from the emulator to the app's decoded copy.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "base/queue.h"
#include "corebridge/received.h"
#include "engine/term/terminal.h"
#include "engine/termhost/frame.h"
#include "engine/termhost/pacer.h"
#include "norvo/core/v1/core.pb.h"

namespace {

using namespace norvo;
using namespace std::chrono_literals;

// Lines as busy programs print them: words in a few colours, some bold,
// now and then a wide character.
std::string colouredOutput(std::size_t bytes, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string out;
  static const char* const sgr[] = {"\x1b[0m", "\x1b[31m", "\x1b[1;32m", "\x1b[38;5;208m", "\x1b[38;2;90;160;255m",
                                    "\x1b[7m", "\x1b[4m"};
  while (out.size() < bytes) {
    int words = static_cast<int>(rng() % 12) + 2;
    for (int w = 0; w < words; ++w) {
      if (rng() % 4 == 0) out += sgr[rng() % std::size(sgr)];
      int len = static_cast<int>(rng() % 9) + 1;
      for (int i = 0; i < len; ++i) out.push_back(static_cast<char>('a' + rng() % 26));
      if (rng() % 40 == 0) out += "\xE4\xB8\x80";
      out.push_back(' ');
    }
    out += "\x1b[0m\r\n";
  }
  return out;
}

// A screen whose every row is full of styled text.
void fill(term::Terminal& emu) {
  std::mt19937_64 rng(7);
  std::string s;
  static const char* const sgr[] = {"\x1b[0m", "\x1b[31m", "\x1b[1;32m", "\x1b[38;5;208m", "\x1b[48;2;20;20;60m"};
  for (std::int64_t r = 0; r < emu.rows(); ++r) {
    s += "\x1b[" + std::to_string(r + 1) + ";1H";
    for (std::int64_t c = 0; c < emu.columns(); ++c) {
      if (c % 7 == 0) s += sgr[rng() % std::size(sgr)];
      s.push_back(static_cast<char>('!' + rng() % 94));
    }
  }
  emu.write(s);
}

void BM_FullRepaint(benchmark::State& state) {
  term::Options o;
  o.columns = state.range(0);
  o.rows = state.range(1);
  term::Terminal emu(o);
  fill(emu);
  termhost::Sync sync;
  termhost::buildFrame(emu, sync);  // the start-over; every later frame is a plain repaint
  std::size_t encoded = 0;
  for (auto _ : state) {
    sync.vers.assign(sync.vers.size(), 0);
    termhost::BuiltFrame b = termhost::buildFrame(emu, sync);
    benchmark::DoNotOptimize(b.frame);
    encoded = b.frame->bytes().size();
  }
  state.counters["encoded_bytes"] = static_cast<double>(encoded);
}
BENCHMARK(BM_FullRepaint)->Args({200, 50})->Args({300, 100})->Unit(benchmark::kMicrosecond);

void BM_FullRepaintEncoded(benchmark::State& state) {
  term::Options o;
  o.columns = state.range(0);
  o.rows = state.range(1);
  term::Terminal emu(o);
  fill(emu);
  termhost::Sync sync;
  termhost::buildFrame(emu, sync);
  std::size_t encoded = 0;
  for (auto _ : state) {
    sync.vers.assign(sync.vers.size(), 0);
    termhost::BuiltFrame b = termhost::buildFrame(emu, sync);
    b.frame->stamp(1, ++sync.seq);
    encoded = b.frame->bytes().size();
    benchmark::DoNotOptimize(b.frame);
  }
  state.counters["encoded_bytes"] = static_cast<double>(encoded);
}
BENCHMARK(BM_FullRepaintEncoded)->Args({200, 50})->Args({300, 100})->Unit(benchmark::kMicrosecond);

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double processCpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto sec = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; };
  return sec(ru.ru_utime) + sec(ru.ru_stime);
}

// A host terminal: the emulator behind its lock, with the CPU time spent
// building frames counted.
class HostTerminal final : public termhost::PacedTerminal {
 public:
  explicit HostTerminal(term::Terminal& emu) : emu_(emu) {}
  bool syncHeld() override {
    std::lock_guard lock(mu);
    return emu_.syncOutput();
  }
  termhost::BuiltFrame frame(termhost::Sync& sync) override {
    std::lock_guard lock(mu);
    const double start = threadCpuSeconds();
    termhost::BuiltFrame b = termhost::buildFrame(emu_, sync);
    buildCpu += threadCpuSeconds() - start;
    return b;
  }
  std::mutex mu;
  double buildCpu = 0;  // under mu

 private:
  term::Terminal& emu_;
};

// One terminal flooded with output as fast as the emulator takes it, for
// two seconds, through a real pacer to an app thread that encodes and
// acknowledges every frame.
void BM_OutputFlood(benchmark::State& state) {
  const std::string output = colouredOutput(4 << 20, 3);
  for (auto _ : state) {
    term::Options o;
    o.columns = state.range(0);
    o.rows = state.range(1);
    term::Terminal emu(o);
    auto host = std::make_shared<HostTerminal>(emu);
    base::Queue<termhost::EncodedFrame> inbox(64);
    std::atomic<std::uint64_t> frames = 0, wireBytes = 0;
    std::uint64_t written = 0;
    const double cpu0 = processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    {
      // The first frame goes out inside the constructor, into the inbox; the
      // app starts reading once the pacer exists to take its acks.
      termhost::Pacer pacer(host, 1, [&](termhost::EncodedFrame f) { inbox.push(std::move(f)); });
      std::jthread app([&] {
        // Frames come in sequence from 1: the n-th is acknowledged as n.
        while (auto f = inbox.pop()) {
          wireBytes += f->bytes().size();
          pacer.ack(++frames);
        }
      });
      std::size_t at = 0;
      while (std::chrono::steady_clock::now() - t0 < 2s) {
        const std::size_t n = std::min<std::size_t>(16384, output.size() - at);
        {
          std::lock_guard lock(host->mu);
          emu.write(std::string_view(output).substr(at, n));
        }
        written += n;
        at = (at + n) % output.size();
        pacer.changed();
      }
      pacer.stop();
      inbox.close();
      app.join();
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = processCpuSeconds() - cpu0;
    state.counters["frames_per_s"] = static_cast<double>(frames) / wall;
    state.counters["output_MB_per_s"] = static_cast<double>(written) / wall / 1e6;
    state.counters["wire_kB_per_s"] = static_cast<double>(wireBytes) / wall / 1e3;
    state.counters["build_cpu_pct"] = 100 * host->buildCpu / wall;
    state.counters["process_cpu_pct"] = 100 * cpu / wall;
  }
}
BENCHMARK(BM_OutputFlood)->Args({80, 24})->Args({200, 50})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// A frame inside its CoreToApp, as the core hands it to the app: the
// frame field's tag and length written in the room before the bytes.
std::string_view envelope(termhost::EncodedFrame& frame) {
  static_assert(core::v1::CoreToApp::kFrameFieldNumber < 16, "a one-byte tag");
  std::string head(1, static_cast<char>(core::v1::CoreToApp::kFrameFieldNumber << 3 | 2));
  std::size_t n = frame.bytes().size();
  for (; n >= 0x80; n >>= 7) head.push_back(static_cast<char>(n | 0x80));
  head.push_back(static_cast<char>(n));
  return frame.withHeader(head);
}

// The road of a plain shell's `cat` from the emulator to the app's copy, on
// one thread and without the timers, so that a profiler sees the same work
// every run: output written in the SSH reader's pieces, and every
// range(0) KiB a frame built, wrapped and encoded as the core sends it,
// decoded as the app does, its rows applied to a copy of the screen.
void BM_CatRoad(benchmark::State& state) {
  const std::string line = "the quick brown fox jumps over the lazy dog, 0123456789 times over\r\n";
  std::string output;
  while (output.size() < (8u << 20)) output += line;
  const std::size_t frameEvery = static_cast<std::size_t>(state.range(0)) << 10;
  constexpr std::size_t kPiece = 32 * 1024;
  std::uint64_t frames = 0;
  double emulate = 0, build = 0, decode = 0;
  corebridge::ReceivedPool received;
  for (auto _ : state) {
    term::Options o;
    o.columns = 80;
    o.rows = 24;
    term::Terminal emu(o);
    termhost::Sync sync;
    std::vector<std::string> screen(24);
    std::size_t sinceFrame = 0;
    for (std::size_t at = 0; at < output.size(); at += kPiece) {
      const std::size_t n = std::min(kPiece, output.size() - at);
      double t = threadCpuSeconds();
      emu.write(std::string_view(output).substr(at, n));
      emulate += threadCpuSeconds() - t;
      sinceFrame += n;
      if (sinceFrame < frameEvery && at + n < output.size()) continue;
      sinceFrame = 0;
      t = threadCpuSeconds();
      termhost::BuiltFrame b = termhost::buildFrame(emu, sync);
      build += threadCpuSeconds() - t;
      if (!b.frame) continue;
      b.frame->stamp(1, ++sync.seq);
      sync.acked = sync.seq;
      const std::string_view wire = envelope(*b.frame);
      t = threadCpuSeconds();
      {
        auto in = received.decode(wire);
        if (!in) {
          state.SkipWithError("undecodable frame");
          break;
        }
        const auto& f = (*in)->frame();
        for (const auto& row : f.changed_rows()) {
          std::string text;
          for (const auto& run : row.line().runs()) text += run.text();
          screen[row.index() % screen.size()] = std::move(text);
        }
      }
      decode += threadCpuSeconds() - t;
      ++frames;
    }
    benchmark::DoNotOptimize(screen);
  }
  const double rounds = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output.size()));
  state.counters["frames"] = static_cast<double>(frames) / rounds;
  // CPU milliseconds of one round in the emulator, the builder and the app's decoding.
  state.counters["emulate_ms"] = 1e3 * emulate / rounds;
  state.counters["build_ms"] = 1e3 * build / rounds;
  state.counters["decode_ms"] = 1e3 * decode / rounds;
}
BENCHMARK(BM_CatRoad)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
