// The history keeps its lines packed: every line reads back exactly as it was
// pushed, whatever its cells hold, through any number of replacements, and a
// full history holds a bounded amount of storage. Clusters are kept as their
// text, which reads back whatever became of the cluster table meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/term/history.h"

namespace norvo::term {
namespace {

// Line i of a run drawn from `seed`: up to `width` cells of every kind a
// screen holds (plain and wide characters, clusters, blanks between, each
// kind of colour, large decor ids), of which the trailing ones may be zero
// cells the history does not keep, with runs of one look as long as real
// output has and as short as one cell. Clusters are made in `clusters`: a
// letter with up to three marks, or now and then an id the table does not
// hold.
struct Sample {
  Sample(uint32_t seed, int64_t width, ClusterTable& clusters) : seed(seed), width(width), clusters(&clusters) {}

  Line line(int64_t i) const {
    std::mt19937 rng(seed ^ static_cast<uint32_t>(i * 2654435761u));
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    Line l;
    l.cells.assign(static_cast<size_t>(width), Cell{});
    const size_t kept = pick(static_cast<uint32_t>(width) + 1);
    // A line of plain ASCII and blanks now and then, as most output is.
    const bool plain = pick(4) == 0;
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
      const uint32_t kind = pick(8);
      switch (plain && kind < 3 ? kind % 2 * 7 : kind) {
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
        case 2: {
          int64_t id = clusters->join('a' + pick(26), false, 0x300 + pick(112));
          for (uint32_t m = pick(3); m > 0; --m) id = clusters->join(static_cast<uint32_t>(id), true, 0x300 + pick(112));
          c.ch = static_cast<int32_t>(pick(10) == 0 ? ClusterTable::kUnknown : id);
          c.flags = kCellCluster | (pick(2) == 0 ? kCellWide : 0);
          break;
        }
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
  ClusterTable* clusters;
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

// Cells as a reader sees them: a cluster by its text, since a cluster read
// back may get an id of its own.
std::vector<std::pair<Cell, std::string>> seen(const Cells& cells, const ClusterTable& clusters) {
  std::vector<std::pair<Cell, std::string>> out;
  for (Cell c : cells) {
    std::string text;
    if ((c.flags & kCellCluster) != 0) text = clusters.text(static_cast<uint32_t>(std::exchange(c.ch, 0)));
    out.emplace_back(c, std::move(text));
  }
  return out;
}

// Whether h holds exactly the lines `first` on, marks and all (`want` holds
// every line pushed, by number, as the history should keep it).
void expectLines(const History& h, const std::vector<Line>& want, int64_t first, const ClusterTable& clusters) {
  Line got;
  for (int64_t k = 0; k < h.count(); ++k) {
    const Line& w = want[static_cast<size_t>(first + k)];
    h.read(k, got);
    ASSERT_EQ(seen(got.cells, clusters), seen(w.cells, clusters)) << "line " << first + k;
    // Read as text: only a line of plain ASCII and blanks, the same cells.
    PlainLine plain;
    const bool isPlain = std::all_of(w.cells.begin(), w.cells.end(),
                                     [](const Cell& c) { return c.flags == 0 && static_cast<uint32_t>(c.ch) < 0x80; });
    ASSERT_EQ(h.readPlain(k, plain), isPlain) << "line " << first + k;
    if (isPlain) {
      Cells cells;
      for (const PlainRun& run : plain.runs) {
        for (char b : run.text) {
          Cell c = run.look;
          c.ch = static_cast<unsigned char>(b);
          cells.push_back(c);
        }
      }
      ASSERT_EQ(cells, w.cells) << "line " << first + k;
      ASSERT_EQ(plain.version, w.version);
      ASSERT_EQ(plain.wrapped, w.wrapped);
      ASSERT_EQ(plain.mark, w.mark);
    }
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
        ClusterTable clusters;
        const Sample run(seed, c.width, clusters);
        History h(c.limit, clusters);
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
        expectLines(h, pushed, c.pushes - h.count(), clusters);
      }
    }
  }
}

// A rewrite keeps each line as the function leaves it, untrimmed, in order,
// with the marks of the lines, and the history fills on from there. Neither
// it nor a walk of every line adds the history's clusters to the table.
TEST(History, ARewriteKeepsWhatItWasGiven) {
  ClusterTable clusters;
  const Sample run(3, 120, clusters);
  History h(400, clusters);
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
  const size_t made = clusters.size();
  h.rewrite(remap);
  size_t walked = 0;
  h.each([&](const Line&) { ++walked; });
  EXPECT_EQ(walked, 400u);
  EXPECT_EQ(clusters.size(), made);
  for (int64_t i = 600; i < 1000; ++i) remap(want[static_cast<size_t>(i)]);
  for (int64_t i = 1000; i < 1200; ++i) push(i);
  ASSERT_EQ(h.count(), 400);
  expectLines(h, want, 800, clusters);
}

// A kept line holds its clusters' text, so the table may drop every cluster
// once the line has left the screen: reading it back joins them again, the
// unknown one stays unknown, and joins onto characters find the ids they
// have.
TEST(History, ClustersReadBackAfterTheTableDroppedThem) {
  ClusterTable clusters;
  History h(10, clusters);
  const int64_t acute = clusters.join('e', false, 0x301);
  const int64_t family = clusters.join(static_cast<uint32_t>(clusters.join(0x1F468, false, 0x200D)), true, 0x1F469);
  Line l;
  l.cells = {Cell{.ch = static_cast<int32_t>(acute), .flags = kCellCluster},
             Cell{.ch = static_cast<int32_t>(family), .flags = kCellCluster | kCellWide},
             Cell{.flags = kCellWideTail}, Cell{.ch = static_cast<int32_t>(ClusterTable::kUnknown), .flags = kCellCluster},
             Cell{.ch = 'x'}};
  h.pushTrimmed(l);
  clusters.clear();
  clusters.join('a', false, 0x300);  // the old ids now name other clusters
  const Line got = h.at(0);
  ASSERT_EQ(got.cells.size(), 5u);
  EXPECT_EQ(clusters.text(static_cast<uint32_t>(got.cells[0].ch)), "e\u0301");
  EXPECT_EQ(clusters.text(static_cast<uint32_t>(got.cells[1].ch)), "\U0001F468\u200D\U0001F469");
  EXPECT_EQ(got.cells[1].flags, kCellCluster | kCellWide);
  EXPECT_EQ(got.cells[3].ch, static_cast<int32_t>(ClusterTable::kUnknown));
  EXPECT_EQ(got.cells[4].ch, 'x');
  EXPECT_EQ(h.at(0).cells[0].ch, got.cells[0].ch);
}

// Lines leave in the order they came, so a full history holds its kept
// bytes and no more than two chunks beside them (the newest one's unfilled
// part and a spare), however long the output runs; a clear frees all but
// the spare.
TEST(History, AFullHistoryHoldsABoundedFootprint) {
  ClusterTable clusters;
  const Sample run(5, 80, clusters);
  History h(2000, clusters);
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
  EXPECT_EQ(seen(h.at(0).cells, clusters), seen(kept(run.line(1)), clusters));
}

}  // namespace
}  // namespace norvo::term
