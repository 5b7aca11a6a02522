// Throughput of Terminal::write in MB/s on generated program output, beside
// libvterm fed the same bytes at the same size in the same run.
//
// Each corpus is written in 4 KiB pieces, as reads from a pseudo-terminal
// arrive; every round starts from a fresh emulator and the best of several
// rounds counts. Both keep 10000 lines of history: ours by default,
// libvterm through a scrollback ring of the same size that copies each
// line it pushes, as a terminal built on it would.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/vterm_side.h"
#include "engine/term/terminal.h"

namespace {

constexpr size_t kCorpusBytes = 16 << 20;
constexpr size_t kChunk = 4096;
constexpr int kRounds = 7;
constexpr int64_t kHistoryLines = 10000;

struct Corpus {
  const char* name;
  int cols;
  int rows;
  std::string bytes;
};

void appendUtf8(std::string& s, char32_t r) {
  if (r < 0x80) {
    s += static_cast<char>(r);
  } else if (r < 0x800) {
    s += static_cast<char>(0xC0 | (r >> 6));
    s += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (r >> 12));
    s += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// Lines of printable ASCII exactly `cols` wide, with word-like spaces.
std::string asciiLines(int cols) {
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> ch(0x21, 0x7E), gap(0, 7);
  std::string s;
  while (s.size() < kCorpusBytes) {
    for (int x = 0; x < cols; ++x) s += gap(rng) == 0 ? ' ' : static_cast<char>(ch(rng));
    s += "\r\n";
  }
  return s;
}

// Mixed text: Latin words with combining accents, CJK runs, spaces, lines
// up to 80 columns.
std::string mixedUtf8() {
  std::mt19937 rng(2);
  std::uniform_int_distribution<int> kind(0, 9), latin('a', 'z'), cjk(0x4E00, 0x9FA5), mark(0x300, 0x36F),
      len(2, 8);
  std::string s;
  while (s.size() < kCorpusBytes) {
    int width = 0;
    while (width < 70) {
      const int k = kind(rng);
      const int n = len(rng);
      for (int i = 0; i < n; ++i) {
        if (k < 5) {
          appendUtf8(s, cjk(rng));
          width += 2;
        } else {
          appendUtf8(s, static_cast<char32_t>(latin(rng)));
          if (k < 8) appendUtf8(s, static_cast<char32_t>(mark(rng)));
          width += 1;
        }
      }
      s += ' ';
      ++width;
    }
    s += "\r\n";
  }
  return s;
}

// Words in 256-colour SGR, as syntax highlighters and `ls --color` write
// them: any of the 256 colours per word, sometimes bold, sometimes on one of
// the 16 base backgrounds (some 8,700 distinct looks), a reset at the end of
// each line of up to 80 columns.
std::string sgr256() {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> colour(0, 255), base(0, 15), len(2, 9), dice(0, 9), ch('a', 'z');
  std::string s;
  while (s.size() < kCorpusBytes) {
    for (int width = 0; width < 70;) {
      s += "\x1b[";
      if (dice(rng) == 0) s += "1;";
      s += "38;5;" + std::to_string(colour(rng));
      if (dice(rng) < 2) s += ";48;5;" + std::to_string(base(rng));
      s += 'm';
      for (int n = len(rng); n > 0; --n, ++width) s += static_cast<char>(ch(rng));
      s += dice(rng) < 3 ? "\x1b[m " : " ";
      ++width;
    }
    s += "\x1b[m\r\n";
  }
  return s;
}

// A truecolor picture in half blocks scrolling past, as image viewers draw
// in a terminal: every cell has its own foreground and background, so the
// history fills with more distinct styles than the style table's first
// limit.
std::string truecolor(int cols) {
  std::string s;
  for (int line = 0; s.size() < kCorpusBytes; ++line) {
    for (int x = 0; x < cols; ++x) {
      s += "\x1b[38;2;" + std::to_string((x * 3 + line) & 0xFF) + ";" + std::to_string((line * 7) & 0xFF) + ";" +
           std::to_string((x + line * 5) & 0xFF) + ";48;2;" + std::to_string((x * 5 + line * 3) & 0xFF) + ";" +
           std::to_string((line >> 8) & 0xFF) + ";" + std::to_string((x * 7) & 0xFF) + "m\u2580";
    }
    s += "\x1b[m\r\n";
  }
  return s;
}

// Log lines scrolling through the history: a dim time stamp, a coloured
// level, a message of varying length.
std::string logLines() {
  std::mt19937 rng(4);
  std::uniform_int_distribution<int> level(0, 3), len(10, 50), ch('a', 'z');
  static const char* const kLevels[] = {"\x1b[32mINFO ", "\x1b[33mWARN ", "\x1b[1;31mERROR", "\x1b[36mDEBUG"};
  std::string s;
  for (int n = 0; s.size() < kCorpusBytes; ++n) {
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "\x1b[2m2024-05-01 12:%02d:%02d.%03d\x1b[m ", n / 60000 % 60, n / 1000 % 60,
                  n % 1000);
    s += stamp;
    s += kLevels[level(rng)];
    s += "\x1b[m request ";
    s += std::to_string(n);
    s += ' ';
    for (int i = len(rng); i > 0; --i) s += static_cast<char>(ch(rng));
    s += "\r\n";
  }
  return s;
}

double seconds(const std::function<void()>& round) {
  const auto start = std::chrono::steady_clock::now();
  round();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void feedChunks(std::string_view bytes, const std::function<void(std::string_view)>& write) {
  for (size_t i = 0; i < bytes.size(); i += kChunk) write(bytes.substr(i, kChunk));
}

void norvoRound(const Corpus& c) {
  norvo::term::Terminal t({.columns = c.cols, .rows = c.rows, .historyLimit = kHistoryLines});
  feedChunks(c.bytes, [&](std::string_view b) { t.write(b); });
}

void vtermRound(const Corpus& c) {
  norvo::bench::VtermSide vt(c.cols, c.rows, kHistoryLines);
  vt.write(c.bytes);
}

}  // namespace

// An argument picks the corpora whose name contains it.
int main(int argc, char** argv) {
  const std::string_view only = argc > 1 ? argv[1] : "";
  const Corpus corpora[] = {
      {"ascii, 80 columns", 80, 24, asciiLines(80)},
      {"ascii, 200 columns", 200, 50, asciiLines(200)},
      {"utf-8 CJK + combining", 80, 24, mixedUtf8()},
      {"sgr 256-colour words", 80, 24, sgr256()},
      {"truecolor cells", 80, 24, truecolor(80)},
      {"log scrolling, history", 100, 30, logLines()},
  };
  std::printf("%-24s %10s %12s %12s %8s\n", "corpus", "MB", "norvo MB/s", "vterm MB/s", "ratio");
  for (const Corpus& c : corpora) {
    if (std::string_view(c.name).find(only) == std::string_view::npos) continue;
    const double mb = static_cast<double>(c.bytes.size()) / 1e6;
    // Rounds alternate between the two, so a busy machine weighs on both alike.
    double ours = 1e9;
    double theirs = 1e9;
    for (int i = 0; i < kRounds; ++i) {
      ours = std::min(ours, seconds([&] { norvoRound(c); }));
      theirs = std::min(theirs, seconds([&] { vtermRound(c); }));
    }
    ours = mb / ours;
    theirs = mb / theirs;
    std::printf("%-24s %10.1f %12.1f %12.1f %7.2fx\n", c.name, mb, ours, theirs, ours / theirs);
  }
  return 0;
}
