// Throughput of Terminal::write in MB/s on generated and real program
// output, beside libvterm fed the same bytes at the same size in the same
// run, and the peak memory each side adds while it runs. Goal: at least 3x
// libvterm's speed on every corpus, warm and fresh, at a peak no higher
// than libvterm's.
//
// The generated corpora are drawn from a seed given on the command line
// (`--seed N`), so a reader can draw new ones that nothing was tuned on.
//
// Each corpus is written in 4 KiB pieces, as reads from a pseudo-terminal
// arrive; every round starts from a fresh emulator. Both keep 10000 lines
// of history: ours by default, libvterm through a scrollback ring of the
// same size that copies each line it pushes, as a terminal built on it
// would. Every corpus runs at 80x24 and at 200x50.
//
// Warm: the best of several rounds in this process. Fresh: the best of a
// few runs of this program again on one corpus, size and side, each timing
// its first round, where neither side finds storage that earlier rounds
// left pooled or cached. The fresh runs also give the peak memory: the
// high-water resident size (VmHWM, reset once the corpus is built) less the
// resident size then, so the corpus counts on neither side, and the page
// faults of the round (on a virtual machine a fault can cost tens of
// microseconds, so a fresh round may be more faults than work).
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <utility>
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

// Corpus k of a run is drawn from seed * 16 + k, so seed 0 (the default)
// gives the corpora earlier runs measured and any other seed new ones.
uint32_t corpusSeed(uint32_t seed, uint32_t k) { return seed * 16 + k; }

// Combining marks beyond the common accents (U+0300-036F): the extended
// and supplementary diacritics, the marks for symbols and the half marks,
// so that nearly every marked letter of a corpus is a cluster not seen
// before.
constexpr std::pair<char32_t, char32_t> kMarkBlocks[] = {
    {0x0300, 0x036F}, {0x1AB0, 0x1ACE}, {0x1DC0, 0x1DFF}, {0x20D0, 0x20F0}, {0xFE20, 0xFE2F}};

char32_t randomMark(std::mt19937& rng) {
  std::uniform_int_distribution<size_t> block(0, std::size(kMarkBlocks) - 1);
  const auto [first, last] = kMarkBlocks[block(rng)];
  return static_cast<char32_t>(std::uniform_int_distribution<uint32_t>(first, last)(rng));
}

// Lines of printable ASCII exactly `cols` wide, with word-like spaces.
std::string asciiLines(int cols, uint32_t seed) {
  std::mt19937 rng(corpusSeed(seed, 1));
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
std::string mixedUtf8(uint32_t seed) {
  std::mt19937 rng(corpusSeed(seed, 2));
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
std::string sgr256(uint32_t seed) {
  std::mt19937 rng(corpusSeed(seed, 3));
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
std::string logLines(uint32_t seed) {
  std::mt19937 rng(corpusSeed(seed, 4));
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
std::string asciiRandomLengths(uint32_t seed) {
  std::mt19937 rng(corpusSeed(seed, 5));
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
std::string truecolorRandomPairs(uint32_t seed) {
  std::mt19937 rng(corpusSeed(seed, 6));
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
// skin tones, flags of two regional indicators, emoji with VS16. The marks
// are the common accents, or with `allMarks` drawn from every block of
// combining marks.
std::string cjkEmoji(uint32_t seed, bool allMarks) {
  std::mt19937 rng(corpusSeed(seed, allMarks ? 8 : 7));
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
          const auto nextMark = [&] { return allMarks ? randomMark(rng) : static_cast<char32_t>(mark(rng)); };
          if (k < 6) appendUtf8(s, nextMark());
          if (k == 4) appendUtf8(s, nextMark());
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

// Letters carrying up to three random accents of U+0300-036F, mixed with CJK,
// Hangul (syllables, and leading, vowel and trailing jamo that join into
// one), emoji with skin tones, ZWJ families of two to four members, and
// flags. A letter with three random accents is one of 36 million clusters,
// so nearly every one is seen once.
std::string threeMarks(uint32_t seed) {
  std::mt19937 rng(corpusSeed(seed, 9));
  std::uniform_int_distribution<int> kind(0, 11), latin('a', 'z'), marks(0, 3), mark(0x300, 0x36F),
      cjk(0x4E00, 0x9FA5), syllable(0xAC00, 0xD7A3), lead(0x1100, 0x1112), vowel(0x1161, 0x1175),
      trail(0x11A8, 0x11C2), len(1, 6), emoji(0x1F600, 0x1F64F), tone(0x1F3FB, 0x1F3FF), flag(0, 25),
      members(2, 4), line(10, 78);
  const char32_t people[] = {0x1F468, 0x1F469, 0x1F466, 0x1F467};
  const char32_t toned[] = {0x1F44B, 0x1F44D, 0x1F590, 0x1F64F, 0x1F9D1, 0x1F476};
  std::uniform_int_distribution<size_t> person(0, std::size(people) - 1), hand(0, std::size(toned) - 1);
  std::string s;
  while (s.size() < kCorpusBytes) {
    const int target = line(rng);
    for (int width = 0; width < target;) {
      const int k = kind(rng);
      for (int n = len(rng); n > 0; --n) {
        if (k < 5) {
          appendUtf8(s, static_cast<char32_t>(latin(rng)));
          for (int m = marks(rng); m > 0; --m) appendUtf8(s, static_cast<char32_t>(mark(rng)));
          width += 1;
        } else if (k < 7) {
          appendUtf8(s, static_cast<char32_t>(cjk(rng)));
          width += 2;
        } else if (k == 7) {
          if (n % 2 == 0) {
            appendUtf8(s, static_cast<char32_t>(syllable(rng)));
          } else {
            appendUtf8(s, static_cast<char32_t>(lead(rng)));
            appendUtf8(s, static_cast<char32_t>(vowel(rng)));
            if (n % 3 == 0) appendUtf8(s, static_cast<char32_t>(trail(rng)));
          }
          width += 2;
        } else if (k == 8) {
          appendUtf8(s, toned[hand(rng)]);
          appendUtf8(s, static_cast<char32_t>(tone(rng)));
          width += 2;
        } else if (k == 9) {
          for (int m = members(rng); m > 0; --m) {
            appendUtf8(s, people[person(rng)]);
            if (m > 1) appendUtf8(s, 0x200D);
          }
          width += 2;
        } else if (k == 10) {
          appendUtf8(s, static_cast<char32_t>(0x1F1E6 + flag(rng)));
          appendUtf8(s, static_cast<char32_t>(0x1F1E6 + flag(rng)));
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

// One round in this process, measured from now: the memory it adds at its
// peak in KiB, the seconds it takes and its page faults.
struct RoundCost {
  long kib;
  double seconds;
  long faults;
};

long minorFaults() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

RoundCost measureRound(const std::function<void()>& round) {
  // Heap pages freed while the corpus was built would be reused unseen:
  // give them back, then start the high-water mark from here.
  ::malloc_trim(0);
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
  const long before = statusKiB("VmRSS");
  const long faults = minorFaults();
  const double took = seconds(round);
  return {statusKiB("VmHWM") - before, took, minorFaults() - faults};
}

constexpr std::string_view kFreshFlag = "--fresh";
constexpr std::string_view kSeedFlag = "--seed";
// Fresh processes per side and size; the fastest counts, and the highest peak
// and fault count.
constexpr int kFreshRuns = 3;

// What one round of `side` ("norvo" or "vterm") costs in a fresh run of
// this program: the first round of a process, where no storage is pooled
// or cached yet.
RoundCost freshRound(const Corpus& c, uint32_t seed, Size z, const char* side) {
  const std::string out =
      norvo::bench::run({"/proc/self/exe", std::string(kFreshFlag), std::to_string(seed), c.name,
                         std::to_string(z.cols), std::to_string(z.rows), side});
  RoundCost cost{};
  if (std::sscanf(out.c_str(), "%ld %lf %ld", &cost.kib, &cost.seconds, &cost.faults) != 3)
    norvo::bench::die("no figures from the fresh run of " + c.name);
  return cost;
}

struct Maker {
  std::string name;
  std::function<std::string(uint32_t seed)> make;
};

std::vector<Maker> makers() {
  return {
      {"ascii, full lines", [](uint32_t seed) { return asciiLines(80, seed); }},
      {"ascii, 200-col lines", [](uint32_t seed) { return asciiLines(200, seed); }},
      {"ascii, random 1-200", asciiRandomLengths},
      {"utf-8 CJK + combining", mixedUtf8},
      {"CJK, emoji, combining", [](uint32_t seed) { return cjkEmoji(seed, false); }},
      {"CJK, emoji, all marks", [](uint32_t seed) { return cjkEmoji(seed, true); }},
      {"3 accents, CJK, Hangul, emoji", threeMarks},
      {"sgr 256-colour words", sgr256},
      {"truecolor picture", [](uint32_t) { return truecolor(80); }},
      {"truecolor random pairs", truecolorRandomPairs},
      {"log scrolling, history", logLines},
      {"real: ls -la, git log -p", [](uint32_t) { return realOutput(); }},
  };
}

uint32_t parseSeed(const char* text) {
  char* end = nullptr;
  const unsigned long seed = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || seed > 0xFFFFFFF) norvo::bench::die(std::string("bad seed ") + text);
  return static_cast<uint32_t>(seed);
}

// The fresh run: `--fresh SEED CORPUS COLS ROWS SIDE` prints one round's
// peak in KiB, its seconds and its page faults.
int measureFresh(char** argv) {
  const uint32_t seed = parseSeed(argv[2]);
  for (const Maker& m : makers()) {
    if (m.name != argv[3]) continue;
    const Corpus c{m.name, m.make(seed)};
    const Size z{std::atoi(argv[4]), std::atoi(argv[5])};
    const std::string_view side = argv[6];
    const RoundCost cost = side == "norvo" ? measureRound([&] { norvoRound(c, z); })
                                          : measureRound([&] { vtermRound(c, z); });
    std::printf("%ld %.6f %ld\n", cost.kib, cost.seconds, cost.faults);
    return 0;
  }
  norvo::bench::die(std::string("no corpus named ") + argv[3]);
}

}  // namespace

// `term_bench [--seed N] [CORPUS]`: the seed draws the random corpora (0,
// the default, gives the ones measured so far); CORPUS picks those whose
// name contains it.
int main(int argc, char** argv) {
  if (argc == 7 && argv[1] == kFreshFlag) return measureFresh(argv);
  uint32_t seed = 0;
  std::string_view only;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == kSeedFlag && i + 1 < argc) seed = parseSeed(argv[++i]);
    else only = argv[i];
  }
  std::vector<Corpus> corpora;
  for (const Maker& m : makers())
    if (m.name.find(only) != std::string::npos) corpora.push_back({m.name, m.make(seed)});
  const Size sizes[] = {{80, 24}, {200, 50}};
  std::printf("seed %u\n", seed);
  std::printf("%-30s %7s %6s %10s %10s %7s %7s %9s %9s %13s %7s\n", "corpus", "size", "MB", "norvo MB/s", "vterm MB/s",
              "warm", "fresh", "norvo MiB", "vterm MiB", "fresh faults", "goals");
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
      RoundCost ourFresh{0, 1e9, 0}, theirFresh{0, 1e9, 0};
      auto worst = [](const RoundCost& a, const RoundCost& b) {
        return RoundCost{std::max(a.kib, b.kib), std::min(a.seconds, b.seconds), std::max(a.faults, b.faults)};
      };
      for (int i = 0; i < kFreshRuns; ++i) {
        ourFresh = worst(ourFresh, freshRound(c, seed, z, "norvo"));
        theirFresh = worst(theirFresh, freshRound(c, seed, z, "vterm"));
      }
      const double warm = ours / theirs;
      const double fresh = theirFresh.seconds / ourFresh.seconds;
      const double ourPeak = static_cast<double>(ourFresh.kib) / 1024;
      const double theirPeak = static_cast<double>(theirFresh.kib) / 1024;
      const bool met = warm >= 3 && fresh >= 3 && ourPeak <= theirPeak;
      allMet = allMet && met;
      const std::string faults = std::to_string(ourFresh.faults) + "/" + std::to_string(theirFresh.faults);
      std::printf("%-30s %3dx%-3d %6.1f %10.1f %10.1f %6.2fx %6.2fx %9.1f %9.1f %13s %7s\n", c.name.c_str(), z.cols,
                  z.rows, mb, ours, theirs, warm, fresh, ourPeak, theirPeak, faults.c_str(), norvo::bench::verdict(met));
      std::fflush(stdout);
    }
  }
  std::printf("all corpora: %s\n", norvo::bench::verdict(allMet));
  return 0;
}
