// Throughput of Terminal::write in MB/s on generated and real program
// output, beside libvterm fed the same bytes at the same size in the same
// run, and the peak memory each side adds while it runs. Goal: at least 3x
// libvterm's speed on every corpus, at a peak no higher than libvterm's.
//
// Each corpus is written in 4 KiB pieces, as reads from a pseudo-terminal
// arrive; every round starts from a fresh emulator and the best of several
// rounds counts. Both keep 10000 lines of history: ours by default,
// libvterm through a scrollback ring of the same size that copies each
// line it pushes, as a terminal built on it would. Every corpus runs at
// 80x24 and at 200x50.
//
// Peak memory is measured in a fresh process for one round (this program
// run again on one corpus, size and side): its high-water resident size
// (VmHWM, reset once the corpus is built) less its resident size then, so
// the corpus counts on neither side and neither side inherits storage that
// earlier rounds left pooled or cached.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/support.h"
#include "bench/vterm_side.h"
#include "engine/term/terminal.h"

namespace {

constexpr size_t kCorpusBytes = 16 << 20;
constexpr size_t kChunk = 4096;
constexpr int kRounds = 7;
constexpr int64_t kHistoryLines = 10000;

struct Corpus {
  std::string name;
  std::string bytes;
};

void appendUtf8(std::string& s, char32_t r) {
  if (r < 0x80) {
    s += static_cast<char>(r);
  } else if (r < 0x800) {
    s += static_cast<char>(0xC0 | (r >> 6));
    s += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    s += static_cast<char>(0xE0 | (r >> 12));
    s += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (r >> 18));
    s += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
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

// Printable ASCII lines of random length 1-200, so that short lines (where
// each line's own cost shows) come as often as long and wrapped ones.
std::string asciiRandomLengths() {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> ch(0x21, 0x7E), gap(0, 7), len(1, 200);
  std::string s;
  while (s.size() < kCorpusBytes) {
    for (int x = len(rng); x > 0; --x) s += gap(rng) == 0 ? ' ' : static_cast<char>(ch(rng));
    s += "\r\n";
  }
  return s;
}

// Every cell in its own random truecolor pair: no two neighbours share a
// look, so each cell is a new style.
std::string truecolorRandomPairs() {
  std::mt19937 rng(6);
  std::uniform_int_distribution<int> channel(0, 255), len(1, 200);
  std::string s;
  while (s.size() < kCorpusBytes) {
    for (int x = len(rng); x > 0; --x) {
      s += "\x1b[38;2;" + std::to_string(channel(rng)) + ";" + std::to_string(channel(rng)) + ";" +
           std::to_string(channel(rng)) + ";48;2;" + std::to_string(channel(rng)) + ";" + std::to_string(channel(rng)) +
           ";" + std::to_string(channel(rng)) + "m" + static_cast<char>('a' + x % 26);
    }
    s += "\x1b[m\r\n";
  }
  return s;
}

// CJK runs, Latin with combining marks, and emoji sequences: ZWJ families,
// skin tones, flags of two regional indicators, emoji with VS16.
std::string cjkEmoji() {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> kind(0, 11), latin('a', 'z'), cjk(0x4E00, 0x9FA5), mark(0x300, 0x36F),
      len(1, 6), emoji(0x1F600, 0x1F64F), tone(0x1F3FB, 0x1F3FF), flag(0, 25), line(10, 78);
  const char32_t family[] = {0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467, 0x200D, 0x1F466};
  std::string s;
  while (s.size() < kCorpusBytes) {
    const int target = line(rng);
    for (int width = 0; width < target;) {
      const int k = kind(rng);
      for (int n = len(rng); n > 0; --n) {
        if (k < 4) {
          appendUtf8(s, static_cast<char32_t>(cjk(rng)));
          width += 2;
        } else if (k < 7) {
          appendUtf8(s, static_cast<char32_t>(latin(rng)));
          if (k < 6) appendUtf8(s, static_cast<char32_t>(mark(rng)));
          if (k == 4) appendUtf8(s, static_cast<char32_t>(mark(rng)));
          width += 1;
        } else if (k == 7) {
          for (char32_t r : family) appendUtf8(s, r);
          width += 2;
        } else if (k == 8) {
          appendUtf8(s, 0x1F44B);
          appendUtf8(s, static_cast<char32_t>(tone(rng)));
          width += 2;
        } else if (k == 9) {
          appendUtf8(s, static_cast<char32_t>(0x1F1E6 + flag(rng)));
          appendUtf8(s, static_cast<char32_t>(0x1F1E6 + flag(rng)));
          width += 2;
        } else if (k == 10) {
          appendUtf8(s, 0x2764);
          appendUtf8(s, 0xFE0F);
          width += 2;
        } else {
          appendUtf8(s, static_cast<char32_t>(emoji(rng)));
          width += 2;
        }
      }
      s += ' ';
      ++width;
    }
    s += "\r\n";
  }
  return s;
}

// Real output of about 50 MB: `ls -la --color=always` over large trees and
// `git log -p --color=always` of this repository, repeated until there is
// enough, line ends as a terminal's line discipline makes them.
std::string realOutput() {
  constexpr std::size_t kRealBytes = 50 << 20;
  std::string raw = norvo::bench::run({"ls", "-laR", "--color=always", "/usr/share", "/usr/lib", "/usr/include"});
  raw += norvo::bench::run({"git", "-C", NORVO_SOURCE_DIR, "-c", "color.ui=always", "log", "-p", "--color=always"});
  if (raw.empty()) norvo::bench::die("no real output: ls and git gave nothing");
  std::string s;
  s.reserve(kRealBytes + raw.size());
  while (s.size() < kRealBytes) {
    for (char c : raw) {
      if (c == '\n') s += '\r';
      s += c;
      if (s.size() >= kRealBytes) break;
    }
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

struct Size {
  int cols;
  int rows;
};

void norvoRound(const Corpus& c, Size z) {
  norvo::term::Terminal t({.columns = z.cols, .rows = z.rows, .historyLimit = kHistoryLines});
  feedChunks(c.bytes, [&](std::string_view b) { t.write(b); });
}

void vtermRound(const Corpus& c, Size z) {
  norvo::bench::VtermSide vt(z.cols, z.rows, kHistoryLines);
  vt.write(c.bytes);
}

// A field of /proc/self/status in KiB.
long statusKiB(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long value = -1;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') value = std::strtol(line + n + 1, nullptr, 10);
  std::fclose(f);
  return value;
}

// The peak of one round in this process, in KiB, measured from now.
long roundPeakKiB(const std::function<void()>& round) {
  // Heap pages freed while the corpus was built would be reused unseen:
  // give them back, then start the high-water mark from here.
  ::malloc_trim(0);
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
  const long before = statusKiB("VmRSS");
  round();
  return statusKiB("VmHWM") - before;
}

constexpr std::string_view kPeakFlag = "--peak";

// The memory one round of `side` ("norvo" or "vterm") adds at its peak, in
// MiB, from a fresh run of this program.
double peakMiB(const Corpus& c, Size z, const char* side) {
  const std::string out = norvo::bench::run({"/proc/self/exe", std::string(kPeakFlag), c.name, std::to_string(z.cols),
                                             std::to_string(z.rows), side});
  char* end = nullptr;
  const long kib = std::strtol(out.c_str(), &end, 10);
  if (end == out.c_str()) norvo::bench::die("no peak from the measuring run of " + c.name);
  return static_cast<double>(kib) / 1024;
}

struct Maker {
  std::string name;
  std::function<std::string()> make;
};

std::vector<Maker> makers() {
  return {
      {"ascii, full lines", [] { return asciiLines(80); }},
      {"ascii, 200-col lines", [] { return asciiLines(200); }},
      {"ascii, random 1-200", asciiRandomLengths},
      {"utf-8 CJK + combining", mixedUtf8},
      {"CJK, emoji, combining", cjkEmoji},
      {"sgr 256-colour words", sgr256},
      {"truecolor picture", [] { return truecolor(80); }},
      {"truecolor random pairs", truecolorRandomPairs},
      {"log scrolling, history", logLines},
      {"real: ls -la, git log -p", realOutput},
  };
}

// The measuring run: `--peak CORPUS COLS ROWS SIDE` prints one round's peak in KiB.
int measurePeak(char** argv) {
  for (const Maker& m : makers()) {
    if (m.name != argv[2]) continue;
    const Corpus c{m.name, m.make()};
    const Size z{std::atoi(argv[3]), std::atoi(argv[4])};
    const std::string_view side = argv[5];
    const long kib = side == "norvo" ? roundPeakKiB([&] { norvoRound(c, z); })
                                     : roundPeakKiB([&] { vtermRound(c, z); });
    std::printf("%ld\n", kib);
    return 0;
  }
  norvo::bench::die(std::string("no corpus named ") + argv[2]);
}

}  // namespace

// An argument picks the corpora whose name contains it.
int main(int argc, char** argv) {
  if (argc == 6 && argv[1] == kPeakFlag) return measurePeak(argv);
  const std::string_view only = argc > 1 ? argv[1] : "";
  std::vector<Corpus> corpora;
  for (const Maker& m : makers())
    if (m.name.find(only) != std::string::npos) corpora.push_back({m.name, m.make()});
  const Size sizes[] = {{80, 24}, {200, 50}};
  std::printf("%-26s %7s %6s %10s %10s %7s %9s %9s %7s\n", "corpus", "size", "MB", "norvo MB/s", "vterm MB/s", "ratio",
              "norvo MiB", "vterm MiB", "goals");
  bool allMet = true;
  for (const Corpus& c : corpora) {
    const double mb = static_cast<double>(c.bytes.size()) / 1e6;
    for (const Size z : sizes) {
      // Rounds alternate between the two, so a busy machine weighs on both alike.
      double ours = 1e9;
      double theirs = 1e9;
      for (int i = 0; i < kRounds; ++i) {
        ours = std::min(ours, seconds([&] { norvoRound(c, z); }));
        theirs = std::min(theirs, seconds([&] { vtermRound(c, z); }));
      }
      ours = mb / ours;
      theirs = mb / theirs;
      const double ourPeak = peakMiB(c, z, "norvo");
      const double theirPeak = peakMiB(c, z, "vterm");
      const bool met = ours >= 3 * theirs && ourPeak <= theirPeak;
      allMet = allMet && met;
      std::printf("%-26s %3dx%-3d %6.1f %10.1f %10.1f %6.2fx %9.1f %9.1f %7s\n", c.name.c_str(), z.cols, z.rows, mb, ours,
                  theirs, ours / theirs, ourPeak, theirPeak, norvo::bench::verdict(met));
      std::fflush(stdout);
    }
  }
  std::printf("all corpora: %s\n", norvo::bench::verdict(allMet));
  return 0;
}
