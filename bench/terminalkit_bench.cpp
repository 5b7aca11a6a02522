// The app's terminal model: applying the frames the core's frame builder
// makes from recorded program output, beside libvterm parsing the same bytes
// at the same size in the same run; a 200x60 start-over frame alone; and the
// command list over 10,000 lines holding 500 commands.
//
// The output goes through the core's emulator in 4 KiB reads with a frame
// built after every read, the most frames a flood can cause; building them
// is not measured. Both sides keep 10000 lines of history (libvterm through
// a ring that copies each line it pushes, as a terminal built on it would).
// Rounds alternate between the two and the best round of each counts.
//
// Goals: applying costs less than libvterm's parse of the same output; a
// start-over applies in under 1 ms; the command list builds in under 1 ms
// (judged by the median: on a busy machine the slowest samples measure the
// scheduler).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/support.h"
#include "bench/vterm_side.h"
#include "engine/term/terminal.h"
#include "engine/termhost/frame.h"
#include "terminalkit/terminal_model.h"

namespace {

using namespace norvo;
namespace v1 = ::terminal::v1;

constexpr std::size_t kCorpusBytes = 20 << 20;
constexpr int kRounds = 5;
constexpr std::int64_t kHistoryLines = 10000;

struct Corpus {
  const char* name;
  int cols;
  int rows;
  std::string bytes;
};

double seconds(const std::function<void()>& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A large file through `cat`: lines of words up to 100 columns, some of them
// coloured, with the line ends a terminal's output processing gives.
std::string catOutput() {
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> ch('a', 'z'), len(1, 10), width(10, 100), dice(0, 19), colour(1, 7);
  std::string s;
  while (s.size() < kCorpusBytes) {
    for (int w = 0, end = width(rng); w < end;) {
      const bool coloured = dice(rng) == 0;
      if (coloured) s += "\x1b[3" + std::to_string(colour(rng)) + "m";
      for (int n = len(rng); n > 0; --n, ++w) s += static_cast<char>(ch(rng));
      if (coloured) s += "\x1b[m";
      s += ' ';
      ++w;
    }
    s += "\r\n";
  }
  return s;
}

// A full-screen program redrawing a 200x60 screen on the alternate screen,
// as monitors and editors do: each redraw moves to a few rows at random and
// rewrites them in colour, now and then the whole screen.
std::string fullScreenRedraws(int cols, int rows) {
  std::mt19937 rng(2);
  std::uniform_int_distribution<int> row(1, rows), ch('!', '~'), colour(0, 255), dice(0, 29);
  std::string s = "\x1b[?1049h\x1b[H\x1b[2J";
  auto drawRow = [&](int r) {
    s += "\x1b[" + std::to_string(r) + ";1H";
    for (int c = 0; c < cols; ++c) {
      if (c % 12 == 0) s += "\x1b[38;5;" + std::to_string(colour(rng)) + "m";
      s += static_cast<char>(ch(rng));
    }
  };
  while (s.size() < kCorpusBytes) {
    if (dice(rng) == 0) {
      for (int r = 1; r <= rows; ++r) drawRow(r);
    } else {
      for (int n = 0; n < 6; ++n) drawRow(row(rng));
    }
    s += "\x1b[m\x1b[" + std::to_string(rows) + ";1H";
  }
  return s;
}

// The frames the core sends for `c`, one after each read.
std::vector<v1::TerminalFrame> recordFrames(const Corpus& c) {
  term::Terminal emu({.columns = c.cols, .rows = c.rows, .historyLimit = kHistoryLines});
  termhost::Sync sync;
  std::vector<v1::TerminalFrame> frames;
  auto take = [&] {
    for (;;) {
      termhost::BuiltFrame built = termhost::buildFrame(emu, sync);
      if (built.frame) {
        built.frame->stamp(1, ++sync.seq);
        frames.push_back(built.frame->decode());
      }
      if (!built.more) return;
    }
  };
  take();
  for (std::size_t i = 0; i < c.bytes.size(); i += bench::kReadSize) {
    emu.write(std::string_view(c.bytes).substr(i, bench::kReadSize));
    take();
  }
  return frames;
}

void applyAll(const std::vector<v1::TerminalFrame>& frames) {
  terminalkit::TerminalModel model(terminalkit::TerminalID{1}, nullptr);
  for (const auto& f : frames)
    if (!model.apply(f)) bench::die("a recorded frame did not apply");
}

void vtermParse(const Corpus& c) {
  bench::VtermSide vt(c.cols, c.rows, kHistoryLines);
  vt.write(c.bytes);
}

void compareWithVterm(const Corpus& c) {
  const std::vector<v1::TerminalFrame> frames = recordFrames(c);
  double apply = 1e9;
  double parse = 1e9;
  for (int i = 0; i < kRounds; ++i) {
    apply = std::min(apply, seconds([&] { applyAll(frames); }));
    parse = std::min(parse, seconds([&] { vtermParse(c); }));
  }
  std::printf("%-28s %8.1f %8zu %12.1f %12.1f %7.2fx  %s\n", c.name, static_cast<double>(c.bytes.size()) / 1e6,
              frames.size(), apply * 1e3, parse * 1e3, parse / apply, bench::verdict(apply < parse));
}

// A 200x60 screen full of styled text over 200 lines of history, sent whole.
v1::TerminalFrame startOverFrame() {
  term::Terminal emu({.columns = 200, .rows = 60, .historyLimit = kHistoryLines});
  std::mt19937 rng(3);
  std::string s;
  for (int line = 0; line < 260; ++line) {
    for (int c = 0; c < 200; ++c) {
      if (c % 9 == 0) s += "\x1b[38;5;" + std::to_string(rng() % 256) + (rng() % 3 == 0 ? ";1m" : "m");
      s += static_cast<char>('!' + rng() % 94);
    }
    s += "\x1b[m\r\n";
  }
  emu.write(s);
  termhost::Sync sync;
  termhost::BuiltFrame built = termhost::buildFrame(emu, sync);
  v1::TerminalFrame frame = built.frame ? built.frame->decode() : v1::TerminalFrame{};
  if (!frame.start_over()) bench::die("no start-over frame");
  return frame;
}

void startOverAlone() {
  const v1::TerminalFrame frame = startOverFrame();
  bench::Figures figures;
  for (int i = 0; i < 200; ++i) {
    terminalkit::TerminalModel model(terminalkit::TerminalID{1}, nullptr);
    figures.us.push_back(seconds([&] {
                           if (!model.apply(frame)) bench::die("the start-over frame did not apply");
                         }) *
                         1e6);
  }
  std::printf("%-28s %8.0f us median %8.0f us p99  (%d rows, %d history lines)  goal < 1000 us: %s\n",
              "200x60 start-over", figures.median(), figures.p99(), frame.changed_rows_size(),
              frame.history_append_size() + frame.history_prepend_size(), bench::verdict(figures.median() < 1000));
}

// 10,000 lines of history and an 80x24 screen holding 500 commands: a
// prompt line, output lines, and the end on the next prompt's line.
void commandList() {
  v1::TerminalFrame frame;
  frame.set_seq(1);
  frame.set_start_over(true);
  frame.set_columns(80);
  frame.set_rows(24);
  constexpr int kLines = 10000;
  constexpr int kCommands = 500;
  for (int i = 0; i < kLines; ++i) {
    v1::TerminalLine* line = frame.add_history_append();
    line->add_runs()->set_text(i % (kLines / kCommands) == 0 ? "nv$ make" : "output line " + std::to_string(i));
    if (i % (kLines / kCommands) == 0) {
      v1::TerminalMark* mark = line->mutable_mark();
      mark->set_prompt(true);
      if (i > 0) mark->mutable_end()->set_exit_code(i % 3);
    } else if (i % (kLines / kCommands) == 1) {
      line->mutable_mark()->set_output(true);
      line->mutable_mark()->set_command("make");
    }
  }
  terminalkit::TerminalModel model(terminalkit::TerminalID{1}, nullptr);
  if (!model.apply(frame)) bench::die("the command frame did not apply");
  v1::TerminalFrame next;
  next.set_columns(80);
  next.set_rows(24);
  bench::Figures figures;
  for (int i = 0; i < 200; ++i) {
    next.set_seq(model.lastSeq() + 1);
    if (!model.apply(next)) bench::die("an empty frame did not apply");  // drops the cached list
    std::size_t count = 0;
    figures.us.push_back(seconds([&] { count = model.commands().size(); }) * 1e6);
    if (count != kCommands) bench::die("the list holds " + std::to_string(count) + " commands");
  }
  std::printf("%-28s %8.0f us median %8.0f us p99  (%d lines, %d commands)  goal < 1000 us: %s\n", "command list",
              figures.median(), figures.p99(), kLines, kCommands, bench::verdict(figures.median() < 1000));
}

}  // namespace

int main() {
  std::printf("%-28s %8s %8s %12s %12s %8s\n", "output", "MB", "frames", "apply ms", "vterm ms", "ratio");
  compareWithVterm({"cat, 80x24", 80, 24, catOutput()});
  compareWithVterm({"full-screen redraws, 200x60", 200, 60, fullScreenRedraws(200, 60)});
  startOverAlone();
  commandList();
  return 0;
}
