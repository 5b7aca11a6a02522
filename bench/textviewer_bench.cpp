// The text viewer's renderings against what they cannot beat. For each of an
// 8 MiB shell script, JSON file and syslog: the whole build the model runs
// away from the main thread (UTF-8 decode, tokens, one colour per token kind,
// line starts), a bare UTF-8 to UTF-16 decode of the same bytes, and GNU
// `wc -l` on the file. Goal: a build within 3x the bare decode, each
// syntax's ratio printed with its verdict. Then the
// build of a 64 KiB piece appended to an 8 MiB text, beside the same piece
// built alone: following costs in proportion to the piece, never a rebuild.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "textviewer/file_text_build.h"
#include "textviewer/file_text_model.h"
#include "textviewer/utf8_text.h"

namespace norvo::textviewer {
namespace {

constexpr std::size_t kBenchBytes = 8 * 1024 * 1024;
constexpr std::size_t kPieceBytes = 64 * 1024;

// Lines of one kind, varied by a seeded generator, until `bytes` are reached.
std::string generated(FileSyntax syntax, std::size_t bytes) {
  std::mt19937 random(106);
  std::string out;
  out.reserve(bytes + 256);
  for (std::size_t n = 0; out.size() < bytes; ++n) {
    const auto v = std::to_string(random() % 100000);
    switch (syntax) {
      case FileSyntax::shell:
        out += "# step " + v + ": copy the build and tell the log\n";
        out += "if [ -d \"${HOME}/out_" + v + "\" ]; then\n  cp -r build/" + v + " \"$HOME/out\" && echo 'done " + v +
               "' >> $LOG\nfi\n";
        out += "for f in *.txt; do wc -l \"$f\"; done  # count lines\nexport COUNT=$((COUNT + " + v + "))\n";
        break;
      case FileSyntax::json:
        out += "  {\"id\": " + v + ", \"name\": \"item-" + v + "\", \"price\": -" + v +
               ".25, \"tags\": [\"a\", \"b\"], \"active\": true, \"parent\": null, "
               "\"note\": \"caf\xC3\xA9 \xE2\x82\xAC\"},\n";
        break;
      default:
        out += "Mar  3 09:1" + std::to_string(n % 10) + ":02 box sshd[" + v + "]: error: connection closed by " + v +
               " port 22\n";
        out += "2025-03-03T09:15:10.482+00:00 box app[77]: WARNING queue " + v + " is \"almost full\" (notice)\n";
        out += "Mar  3 09:15:09 box kernel: [ 1234.5678] usb 1-1: new high-speed USB device number " + v + "\n";
        break;
    }
  }
  out.resize(bytes);
  return out;
}

FileTextStyle benchStyle() {
  terminalkit::TerminalTheme::Fields fields;
  fields.foreground = 0xD0D0D0;
  for (std::size_t i = 0; i < fields.ansi.size(); ++i) fields.ansi[i] = static_cast<terminalkit::Rgb>(0x101010 * i);
  return {terminalkit::TerminalTheme(fields), terminalkit::TerminalFontChoice(), 12};
}

const std::string& benchText(FileSyntax syntax) {
  static std::map<int, std::string> texts;
  auto& text = texts[syntax];
  if (text.empty()) text = generated(syntax, kBenchBytes);
  return text;
}

// A few untimed rounds first: the allocator then serves each round from
// memory it already holds, as it does for a viewer that has built before,
// and the figure is the work's, not the first touch of fresh pages.
void warmUp(const std::function<void()>& round) {
  for (int i = 0; i < 3; ++i) round();
}

long minorFaults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Page faults per round: on a virtual machine under load, touching fresh
// memory can cost more than the work itself.
struct FaultCount {
  benchmark::State& state;
  long start = minorFaults();
  ~FaultCount() {
    state.counters["faults"] = benchmark::Counter(static_cast<double>(minorFaults() - start),
                                                  benchmark::Counter::kAvgIterations);
  }
};

FileSyntax syntaxOfRange(const benchmark::State& state) {
  return FileSyntax(static_cast<FileSyntax::Value>(state.range(0)));
}

void BM_Build(benchmark::State& state) {
  const FileSyntax syntax = syntaxOfRange(state);
  const std::string& bytes = benchText(syntax);
  const FileTextStyle style = benchStyle();
  auto round = [&] {
    auto build = FileTextBuild::make(FileTextModel::splitUTF8(bytes).text, syntax, style, 0, true);
    benchmark::DoNotOptimize(build);
  };
  warmUp(round);
  FaultCount faults{state};
  for (auto _ : state) round();
  state.SetLabel(std::string(syntax.rawValue()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_BareDecode(benchmark::State& state) {
  const FileSyntax syntax = syntaxOfRange(state);
  const std::string& bytes = benchText(syntax);
  warmUp([&] { benchmark::DoNotOptimize(decodeUTF8(bytes)); });
  FaultCount faults{state};
  for (auto _ : state) {
    auto text = decodeUTF8(bytes);
    benchmark::DoNotOptimize(text);
  }
  state.SetLabel(std::string(syntax.rawValue()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The build and the decode again, each round on fresh pages: the
// allocator gives back what it holds before every round, as a viewer's
// first build of a big file finds no memory kept from an earlier one.
void BM_BuildFreshPages(benchmark::State& state) {
  const FileSyntax syntax = syntaxOfRange(state);
  const std::string& bytes = benchText(syntax);
  const FileTextStyle style = benchStyle();
  FaultCount faults{state};
  for (auto _ : state) {
    state.PauseTiming();
    ::malloc_trim(0);
    state.ResumeTiming();
    auto build = FileTextBuild::make(FileTextModel::splitUTF8(bytes).text, syntax, style, 0, true);
    benchmark::DoNotOptimize(build);
  }
  state.SetLabel(std::string(syntax.rawValue()));
}

void BM_BareDecodeFreshPages(benchmark::State& state) {
  const FileSyntax syntax = syntaxOfRange(state);
  const std::string& bytes = benchText(syntax);
  FaultCount faults{state};
  for (auto _ : state) {
    state.PauseTiming();
    ::malloc_trim(0);
    state.ResumeTiming();
    auto text = decodeUTF8(bytes);
    benchmark::DoNotOptimize(text);
  }
  state.SetLabel(std::string(syntax.rawValue()));
}

// The time of `wc -l` on the file, its start-up included.
void BM_WcLines(benchmark::State& state) {
  const FileSyntax syntax = syntaxOfRange(state);
  const std::string& bytes = benchText(syntax);
  const auto path = std::filesystem::temp_directory_path() / ("nv-bench-" + std::to_string(::getpid()) + ".txt");
  std::ofstream(path, std::ios::binary) << bytes;
  const std::string command = "wc -l < " + path.string();
  for (auto _ : state) {
    FILE* pipe = ::popen(command.c_str(), "r");
    long lines = 0;
    if (pipe == nullptr || std::fscanf(pipe, "%ld", &lines) != 1) state.SkipWithError("wc did not run");
    if (pipe != nullptr) ::pclose(pipe);
    benchmark::DoNotOptimize(lines);
  }
  std::filesystem::remove(path);
  state.SetLabel(std::string(syntax.rawValue()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// A piece appended while following: decoded and built at its place after
// 8 MiB of shown text, the shown text grown by it and its line starts added.
void BM_AppendedPiece(benchmark::State& state) {
  const std::string& whole = benchText(FileSyntax::log);
  const std::string piece = whole.substr(0, kPieceBytes);
  const FileTextStyle style = benchStyle();
  const std::u16string shownBefore = decodeUTF8(whole).text;
  const auto lineStartsBefore = FileTextBuild::lineStartsOf(shownBefore, 0, true);
  // The shown text and its line starts grow geometrically, so an append
  // seldom moves them; each round starts again from the same 8 MiB.
  std::u16string shown;
  shown.reserve(shownBefore.size() * 2);
  std::vector<std::int64_t> lineStarts;
  lineStarts.reserve(lineStartsBefore.size() * 2);
  for (auto _ : state) {
    state.PauseTiming();
    shown.assign(shownBefore);
    lineStarts.assign(lineStartsBefore.begin(), lineStartsBefore.end());
    state.ResumeTiming();
    SplitUTF8 split = FileTextModel::splitUTF8(piece);
    shown += split.text;
    const auto base = static_cast<std::int64_t>(shown.size() - split.text.size());
    auto build = FileTextBuild::make(std::move(split.text), FileSyntax::log, style, base, shownBefore.back() == u'\n');
    lineStarts.insert(lineStarts.end(), build.lineStarts.begin(), build.lineStarts.end());
    benchmark::DoNotOptimize(build);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * piece.size()));
}

// The same 64 KiB built on its own, for comparison with the appended piece.
void BM_PieceAlone(benchmark::State& state) {
  const std::string piece = benchText(FileSyntax::log).substr(0, kPieceBytes);
  const FileTextStyle style = benchStyle();
  for (auto _ : state) {
    auto build = FileTextBuild::make(FileTextModel::splitUTF8(piece).text, FileSyntax::log, style, 0, true);
    benchmark::DoNotOptimize(build);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * piece.size()));
}

void syntaxArgs(benchmark::internal::Benchmark* b) {
  for (FileSyntax s : {FileSyntax::shell, FileSyntax::json, FileSyntax::log}) b->Arg(s);
}

BENCHMARK(BM_Build)->Apply(syntaxArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareDecode)->Apply(syntaxArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildFreshPages)->Apply(syntaxArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareDecodeFreshPages)->Apply(syntaxArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WcLines)->Apply(syntaxArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AppendedPiece)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PieceAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Keeps each run's median time per iteration, by name, for the verdicts.
class MedianCollector : public benchmark::ConsoleReporter {
 public:
  MedianCollector() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        medians[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace
}  // namespace norvo::textviewer

int main(int argc, char** argv) {
  using namespace norvo::textviewer;
  // Large blocks stay with the allocator between rounds, for the build as
  // for the bare decode: without this the build's blocks, larger in all,
  // went back to the system after each round and came back as fresh pages,
  // so the build alone paid first touches the decode never did.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 512 << 20);
  // Repetitions take turns, so that a busy moment of a shared machine
  // weighs on the build and the decode alike.
  std::vector<char*> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=5";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {repetitions, interleave, aggregates});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  MedianCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  const auto& m = collector.medians;
  for (FileSyntax s : {FileSyntax::shell, FileSyntax::json, FileSyntax::log}) {
    const std::string arg = "/" + std::to_string(static_cast<int>(s));
    const std::string name(s.rawValue());
    if (m.contains("BM_Build" + arg) && m.contains("BM_BareDecode" + arg)) {
      const double build = m.at("BM_Build" + arg), decode = m.at("BM_BareDecode" + arg);
      std::printf("%s: the build of 8 MiB takes %.1f ms, %.2fx the bare UTF-8 decode's %.1f ms (goal at most 3x: %s)\n",
                  name.c_str(), build, build / decode, decode, build / decode <= 3 ? "met" : "MISSED");
    }
    if (m.contains("BM_BuildFreshPages" + arg) && m.contains("BM_BareDecodeFreshPages" + arg)) {
      const double build = m.at("BM_BuildFreshPages" + arg), decode = m.at("BM_BareDecodeFreshPages" + arg);
      std::printf("%s, on fresh pages: the build takes %.1f ms, %.2fx the bare decode's %.1f ms\n", name.c_str(), build,
                  build / decode, decode);
    }
  }
  benchmark::Shutdown();
}
