// The link under the pointer on one logical line of 65 wrapped rows of 80
// columns: the lookup gathers the joined rows and searches them for a
// hyperlink, an address and a path mention. Goal: 0.5 ms a lookup (a
// thirtieth of a 60 Hz frame), on the address, on a path mention and on
// plain words, where every search runs and finds nothing.
#include <benchmark/benchmark.h>
#include <google/protobuf/text_format.h>

#include <cstdio>
#include <string>

#include "terminalkit/terminal_view_core.h"
#include "terminalkit/testing/fixed_metrics.h"

namespace {

using namespace norvo::terminalkit;

constexpr int kColumns = 80;
constexpr int kRows = 65;

struct Setup {
  Setup() {
    core->bounds = TerminalGrid::contentSize(kColumns, kRows, core->font().metrics);
    // Words over 65 rows, each row wrapped onto the next; an address on row
    // 20 and a path mention on row 40.
    std::string frame = "seq: 1 columns: 80 rows: 65 ";
    const std::string words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor ";
    for (int row = 0; row < kRows; ++row) {
      std::string text;
      if (row == 20) text = "see https://example.com/a/long/path?query=1#frag for the details of it all ";
      if (row == 40) text = "error in src/terminal/view_core.cpp:412:17 where the value overflowed the ";
      while (text.size() < kColumns) text += words;
      text.resize(kColumns);
      frame += "changed_rows { index: " + std::to_string(row) + " line { runs { text: \"" + text + "\" }" +
               (row + 1 < kRows ? " wrapped: true" : "") + " } } ";
    }
    ::terminal::v1::TerminalFrame f;
    if (!google::protobuf::TextFormat::ParseFromString(frame, &f) || !model->apply(f)) {
      std::fprintf(stderr, "terminal_links_bench: the frame did not apply\n");
      std::exit(1);
    }
    core->setModel(model);
  }
  TerminalPoint at(int column, int row) const {
    return {6 + (column + 0.5) * core->cellWidth(), 6 + (row + 0.5) * core->cellHeight()};
  }

  std::shared_ptr<TerminalViewCore> core = TerminalViewCore::make(
      13, 1, TerminalViewCore::Options{nullptr, [] { return TerminalViewCore::Clock::now(); }, &testing::fixedMetrics});
  std::shared_ptr<TerminalModel> model = std::make_shared<TerminalModel>(TerminalID{1}, nullptr);
};

Setup& setup() {
  static Setup s;
  return s;
}

void lookUp(benchmark::State& state, int column, int row, bool found) {
  Setup& s = setup();
  const TerminalPoint point = s.at(column, row);
  if (s.core->link(point).has_value() != found) state.SkipWithError("unexpected result");
  for (auto _ : state) benchmark::DoNotOptimize(s.core->link(point));
}

void LinkOnAnAddress(benchmark::State& state) { lookUp(state, 10, 20, true); }
// Unanswered: the lookup asks the host (a closure that does nothing here)
// and finds no link, as it does until the answer comes.
void LinkOnAPathMention(benchmark::State& state) { lookUp(state, 15, 40, false); }
void LinkOnPlainWords(benchmark::State& state) { lookUp(state, 30, 32, false); }

BENCHMARK(LinkOnAnAddress)->Unit(benchmark::kMicrosecond);
BENCHMARK(LinkOnAPathMention)->Unit(benchmark::kMicrosecond);
BENCHMARK(LinkOnPlainWords)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
