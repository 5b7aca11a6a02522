// Find over a terminal's history beside grep over the same text in a file:
// a plain query and an expression over 100,000 history lines of real output
// (`ls -lR /usr` through the emulator at 120 columns), and a refind of a
// 10,000-line terminal (one terminal searched again after its output
// changed, as the find model does 0.25 s after a burst of frames).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "bench/support.h"
#include "engine/term/terminal.h"
#include "engine/termhost/frame.h"
#include "terminalkit/terminal_model.h"
#include "terminalkit/terminal_search.h"

namespace {

using namespace norvo;
namespace tk = terminalkit;

constexpr int kColumns = 120;
constexpr int kRows = 40;
constexpr int kRounds = 5;

// A model holding `lines` lines of `output`, fed through the emulator and
// the frames the core sends.
std::unique_ptr<tk::TerminalModel> modelOf(const std::string& output, std::int64_t lines) {
  term::Terminal emu({.columns = kColumns, .rows = kRows, .historyLimit = lines});
  termhost::Sync sync;
  auto model = std::make_unique<tk::TerminalModel>(tk::TerminalID{1}, nullptr);
  auto take = [&] {
    for (;;) {
      termhost::BuiltFrame built = termhost::buildFrame(emu, sync);
      if (built.frame) {
        built.frame->stamp(1, ++sync.seq);
        if (!model->apply(built.frame->decode())) bench::die("a frame did not apply");
      }
      if (!built.more) return;
    }
  };
  for (std::size_t i = 0; i < output.size(); i += 1 << 16) {
    emu.write(std::string_view(output).substr(i, 1 << 16));
    take();
  }
  return model;
}

// The model's lines as text, one per logical line, for grep.
std::string textOf(const tk::TerminalModel& model) {
  std::string out;
  for (std::int64_t i = 0; i < model.lineCount(); ++i) {
    const tk::TerminalLine& line = model.line(i);
    out += line.text();
    if (!line.wrapped) out += '\n';
  }
  return out;
}

double bestMs(const std::function<void()>& f) {
  double best = 1e18;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// Lines grep counts for `args` over `file`, and its best time.
std::pair<std::string, double> grepCount(std::vector<std::string> args) {
  std::string count;
  const double ms = bestMs([&] { count = bench::run(args); });
  while (!count.empty() && count.back() == '\n') count.pop_back();
  return {count, ms};
}

}  // namespace

int main() {
  std::string listing = bench::run({"ls", "-lR", "/usr"});
  std::string output;
  while (std::count(output.begin(), output.end(), '\n') < 120000) {
    for (char c : listing) {
      if (c == '\n') output += '\r';
      output += c;
    }
  }
  const auto model = modelOf(output, 100000);
  std::printf("terminal: %lld history lines, %d columns\n", static_cast<long long>(model->historySize()), kColumns);
  const std::string dir = bench::makeTempDir("nv-search");
  const std::string file = dir + "/history.txt";
  std::ofstream(file) << textOf(*model);

  struct Query {
    const char* name;
    const char* query;
    bool pattern;
    double goalMs;
  };
  const Query queries[] = {{"plain query", "python", false, 300}, {"expression", "lib[a-z]+\\.so", true, 500}};
  std::printf("%-12s %10s %10s %10s %10s %8s\n", "", "matches", "norvo ms", "grep lines", "grep ms", "goal");
  for (const auto& q : queries) {
    const auto matcher =
        q.pattern ? tk::TerminalSearch::Matcher::pattern(q.query) : std::optional(tk::TerminalSearch::Matcher::text(q.query));
    std::size_t found = 0;
    const double ms = bestMs([&] { found = tk::TerminalSearch::matches(*matcher, *model).size(); });
    std::vector<std::string> args = {"grep", "-c", "-i"};
    if (q.pattern) args.push_back("-E");
    args.push_back(q.query);
    args.push_back(file);
    const auto [lines, grepMs] = grepCount(args);
    std::printf("%-12s %10zu %10.1f %10s %10.1f %5.0f ms %s\n", q.name, found, ms, lines.c_str(), grepMs, q.goalMs,
                bench::verdict(ms <= q.goalMs));
  }

  const auto small = modelOf(output.substr(0, output.size() / 10), 10000);
  const auto matcher = tk::TerminalSearch::Matcher::text("python");
  const double refind = bestMs([&] { tk::TerminalMatches(tk::TerminalSearch::matches(matcher, *small)); });
  std::printf("refind of a %lld-line terminal: %.1f ms, goal 50 ms: %s\n",
              static_cast<long long>(small->historySize() + kRows), refind,
              bench::verdict(refind <= 50));
  std::remove(file.c_str());
  ::rmdir(dir.c_str());
  return 0;
}
