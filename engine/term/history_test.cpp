// The history keeps its lines packed: every line reads back exactly as it was
// pushed, whatever its cells hold, through any number of replacements, and a
// full history holds a bounded amount of storage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "engine/term/history.h"

namespace norvo::term {
namespace {

// Line i of a run drawn from `seed`: up to `width` cells of every kind a
// screen holds (plain and wide characters, clusters, blanks between, each
// kind of colour, large decor ids), of which the trailing ones may be zero
// cells the history does not keep, with runs of one look as long as real
// output has and as short as one cell.
struct Sample {
  explicit Sample(uint32_t seed, int64_t width) : seed(seed), width(width) {}

  Line line(int64_t i) const {
    std::mt19937 rng(seed ^ static_cast<uint32_t>(i * 2654435761u));
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    Line l;
    l.cells.assign(static_cast<size_t>(width), Cell{});
    const size_t kept = pick(static_cast<uint32_t>(width) + 1);
    Cell look;
    for (size_t x = 0; x < kept; ++x) {
      if (pick(6) == 0) {
        const Color colors[] = {kDefaultColor, indexedColor(static_cast<uint8_t>(pick(256))),
                                rgbColor(static_cast<uint8_t>(pick(256)), static_cast<uint8_t>(pick(256)), 0),
                                0x03000000u | pick(1u << 24), kColorIndexed | 0x1234};
        look.foreground = colors[pick(5)];
        look.background = colors[pick(5)];
        look.decor = pick(3) == 0 ? kDecorIdLimit - 1 - pick(1000) : pick(4);
      }
      Cell c = look;
      switch (pick(8)) {
        case 0:
          c.ch = 0;  // a blank left by a cursor move
          break;
        case 1:
          c.ch = static_cast<int32_t>(0x4E00 + pick(20000));
          if (x + 1 < kept) {
            c.flags = kCellWide;
            l.cells[x] = c;
            c.ch = 0;
            c.flags = kCellWideTail;
            ++x;
          }
          break;
        case 2:
          c.ch = static_cast<int32_t>(pick(1u << 31));
          c.flags = kCellCluster | (pick(2) == 0 ? kCellWide : 0);
          break;
        default:
          c.ch = static_cast<int32_t>(' ' + pick(95));
      }
      l.cells[x] = c;
    }
    l.version = (uint64_t{rng()} << 32 | rng()) | 1;
    l.wrapped = pick(3) == 0;
    if (pick(10) == 0) l.mark = std::make_shared<const Mark>();
    return l;
  }

  uint32_t seed;
  int64_t width;
};

// The cells the history keeps of l: up to its last one that is not a zero cell.
Cells kept(const Line& l) {
  size_t n = l.cells.size();
  while (n > 0 && l.cells[n - 1].isZero()) --n;
  return {l.cells.begin(), l.cells.begin() + static_cast<std::ptrdiff_t>(n)};
}

// l as the history keeps it.
Line keptLine(Line l) {
  l.cells = kept(l);
  l.checked = 0;
  return l;
}

// Whether h holds exactly the lines `first` on, marks and all (`want` holds
// every line pushed, by number, as the history should keep it).
void expectLines(const History& h, const std::vector<Line>& want, int64_t first) {
  Line got;
  for (int64_t k = 0; k < h.count(); ++k) {
    const Line& w = want[static_cast<size_t>(first + k)];
    h.read(k, got);
    ASSERT_EQ(got.cells, w.cells) << "line " << first + k;
    ASSERT_EQ(got.version, w.version) << "line " << first + k;
    ASSERT_EQ(got.wrapped, w.wrapped) << "line " << first + k;
    ASSERT_EQ(got.mark, w.mark) << "line " << first + k;
    ASSERT_EQ(got.checked, 0u);
  }
}

TEST(History, KeptLinesReadBackThroughReplacements) {
  struct Case {
    const char* name;
    int64_t limit;
    int64_t width;
    int64_t pushes;
  };
  const Case cases[] = {
      {"short history, narrow lines", 50, 80, 2000},
      {"a history of many chunks", 3000, 200, 20000},
      {"lines wider than a chunk", 20, 9000, 60},
      {"not yet full", 500, 80, 120},
      {"one line", 1, 80, 30},
      {"no history", 0, 80, 100},
  };
  for (const uint32_t seed : {7u, 11u}) {
    // Pushed as a scrolling screen does, each line is also left blank for reuse.
    for (const bool clear : {false, true}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << (clear ? ", cleared" : "") << ", seed " << seed);
        const Sample run(seed, c.width);
        History h(c.limit);
        std::vector<Line> pushed;
        for (int64_t i = 0; i < c.pushes; ++i) {
          Line l = run.line(i);
          l.checked = 5;
          pushed.push_back(keptLine(l));
          if (!clear) {
            h.pushTrimmed(l);
            continue;
          }
          h.pushTrimmedAndClear(l);
          ASSERT_EQ(l.cells, Cells(static_cast<size_t>(c.width))) << "line " << i;
        }
        ASSERT_EQ(h.count(), std::min(c.limit, c.pushes));
        expectLines(h, pushed, c.pushes - h.count());
      }
    }
  }
}

// A rewrite keeps each line as the function leaves it, untrimmed, in order,
// with the marks of the lines, and the history fills on from there.
TEST(History, ARewriteKeepsWhatItWasGiven) {
  const Sample run(3, 120);
  History h(400);
  std::vector<Line> want;
  auto push = [&](int64_t i) {
    const Line l = run.line(i);
    want.push_back(keptLine(l));
    h.pushTrimmed(l);
  };
  for (int64_t i = 0; i < 1000; ++i) push(i);
  // Some cells become zero cells; the line keeps them.
  auto remap = [](Line& l) {
    for (Cell& c : l.cells) c.decor = c.decor % 7;
  };
  h.rewrite(remap);
  for (int64_t i = 600; i < 1000; ++i) remap(want[static_cast<size_t>(i)]);
  for (int64_t i = 1000; i < 1200; ++i) push(i);
  ASSERT_EQ(h.count(), 400);
  expectLines(h, want, 800);
}

// Lines leave in the order they came, so a full history holds its kept
// bytes and no more than two chunks beside them (the newest one's unfilled
// part and a spare), however long the output runs; a clear frees all but
// the spare.
TEST(History, AFullHistoryHoldsABoundedFootprint) {
  const Sample run(5, 80);
  History h(2000);
  size_t most = 0;
  for (int64_t i = 0; i < 60000; ++i) {
    h.pushTrimmed(run.line(i));
    if (i > 4000) most = std::max(most, h.storageBytes());
  }
  // A line of this run packs to well under 300 bytes.
  EXPECT_LT(most, 2000u * 300u + 2u * (64u << 10));
  h.release();
  const size_t released = h.storageBytes();
  EXPECT_LE(released, most);
  h.clear();
  EXPECT_EQ(h.count(), 0);
  EXPECT_LE(h.storageBytes(), size_t{64} << 10);
  h.pushTrimmed(run.line(1));
  EXPECT_EQ(h.at(0).cells, kept(run.line(1)));
}

}  // namespace
}  // namespace norvo::term
