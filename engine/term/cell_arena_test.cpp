// The history's cell storage: kept lines read back as pushed through any
// number of replacements, and a history that keeps trimming and clearing,
// or many that come and go, hold a bounded footprint.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "engine/term/cell_arena.h"
#include "engine/term/history.h"

namespace norvo::term {
namespace {

// Line i of a run: up to `width` cells of which the last `blank` are zero
// cells, so the history keeps only the first ones; the lengths vary from
// line to line as real output does.
Line lineOf(int64_t i, int64_t width) {
  Line l;
  const auto kept = static_cast<size_t>((i * 7919) % (width + 1));
  l.cells.assign(static_cast<size_t>(width), Cell{});
  for (size_t x = 0; x < kept; ++x) {
    l.cells[x].ch = static_cast<int32_t>(i);
    l.cells[x].foreground = static_cast<Color>(x + 1);
  }
  l.version = static_cast<uint64_t>(i) + 1;
  l.wrapped = i % 3 == 0;
  return l;
}

// Whether h holds exactly lines first .. first + count - 1 of a run.
void expectLines(const History& h, int64_t first, int64_t width) {
  for (int64_t k = 0; k < h.count(); ++k) {
    const Line want = lineOf(first + k, width);
    const Line& got = h.at(k);
    const auto kept = static_cast<size_t>(((first + k) * 7919) % (width + 1));
    ASSERT_EQ(got.cells.size(), kept) << "line " << first + k;
    for (size_t x = 0; x < kept; ++x) ASSERT_EQ(got.cells[x], want.cells[x]) << "line " << first + k << " cell " << x;
    EXPECT_EQ(got.version, want.version);
    EXPECT_EQ(got.wrapped, want.wrapped);
  }
}

TEST(CellArena, KeptLinesReadBackThroughReplacements) {
  struct Case {
    const char* name;
    int64_t limit;
    int64_t width;
    int64_t pushes;
  };
  const Case cases[] = {
      {"short history, narrow lines", 50, 80, 2000},
      {"a history of several chunks", 3000, 200, 20000},
      {"lines wider than any block", 20, static_cast<int64_t>(CellArena::kMaxBlockCells) + 100, 60},
      {"no history", 0, 80, 100},
  };
  // Pushed as a scrolling screen does, each line is also left blank for reuse.
  for (const bool clear : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << (clear ? ", cleared" : ""));
      History h(c.limit);
      for (int64_t i = 0; i < c.pushes; ++i) {
        Line l = lineOf(i, c.width);
        if (!clear) {
          h.pushTrimmed(l);
          continue;
        }
        h.pushTrimmedAndClear(l);
        ASSERT_EQ(l.cells, Cells(static_cast<size_t>(c.width))) << "line " << i;
      }
      ASSERT_EQ(h.count(), c.limit);
      expectLines(h, c.pushes - c.limit, c.width);
    }
  }
}

// Lines leave in the order they came, so the chunks in use follow what is
// kept: through a long run with clears in between, a history never holds
// more than its kept cells and three chunks (the oldest one's freed part,
// the newest one's unused part, a spare), and what a clear frees fills
// again without the process mapping more.
TEST(CellArena, ATrimmingHistoryHoldsABoundedFootprint) {
  constexpr int64_t kLimit = 2000;
  constexpr int64_t kWidth = 200;
  const size_t mappedBefore = CellArena::mappedBytes();
  History h(kLimit);
  size_t most = 0;
  constexpr int64_t kPushes = 60000;
  for (int64_t i = 0; i < kPushes; ++i) {
    h.pushTrimmed(lineOf(i, kWidth));
    most = std::max(most, h.storageBytes());
    if (i % 20000 == 19999 && i + 1 < kPushes) {
      h.clear();
      EXPECT_EQ(h.storageBytes(), 0u);
    }
  }
  const size_t keptMost = kLimit * kWidth * sizeof(Cell);
  EXPECT_LE(most, keptMost + 3 * CellArena::kChunkBytes);
  EXPECT_LE(CellArena::mappedBytes(), mappedBefore + most);
  expectLines(h, kPushes - kLimit, kWidth);
}

// A terminal closed and another one filling, again and again, reuse the same
// chunks: the process does not map more for each new history.
TEST(CellArena, HistoriesThatComeAndGoReuseTheirChunks) {
  constexpr int64_t kLimit = 5000;
  constexpr int64_t kWidth = 120;
  auto fill = [] {
    History h(kLimit);
    for (int64_t i = 0; i < 2 * kLimit; ++i) h.pushTrimmed(lineOf(i, kWidth));
    return h.storageBytes();
  };
  fill();
  const size_t mapped = CellArena::mappedBytes();
  for (int round = 0; round < 10; ++round) {
    const size_t held = fill();
    EXPECT_GT(held, 0u);
  }
  EXPECT_LE(CellArena::mappedBytes(), mapped + CellArena::kChunkBytes);
}

// Bytes of the chunks that hold h's lines that are resident.
size_t residentInChunks(const History& h) {
  std::set<uintptr_t> chunks;
  for (int64_t k = 0; k < h.count(); ++k) {
    if (!h.at(k).cells.empty())
      chunks.insert(reinterpret_cast<uintptr_t>(h.at(k).cells.data()) & ~uintptr_t{CellArena::kChunkBytes - 1});
  }
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in(CellArena::kChunkBytes / page);
  size_t resident = 0;
  for (uintptr_t c : chunks) {
    EXPECT_EQ(mincore(reinterpret_cast<void*>(c), CellArena::kChunkBytes, in.data()), 0);
    for (unsigned char v : in) resident += (v & 1) * page;
  }
  return resident;
}

// After a history has wrapped, its oldest chunk's freed part, its newest
// one's unused part and the spare hold no line: released, the chunks keep
// little more than the kept cells resident, the lines read back, and the
// history fills on as before.
TEST(CellArena, ReleaseKeepsOnlyTheKeptCellsResident) {
  constexpr int64_t kLimit = 3000;
  constexpr int64_t kWidth = 200;
  History h(kLimit);
  int64_t pushed = 0;
  for (; pushed < 7 * kLimit + 500; ++pushed) h.pushTrimmed(lineOf(pushed, kWidth));
  size_t kept = 0;
  for (int64_t k = 0; k < h.count(); ++k) kept += h.at(k).cells.size() * sizeof(Cell);
  const size_t mapped = CellArena::mappedBytes();
  const size_t before = residentInChunks(h);
  h.release();
  const size_t after = residentInChunks(h);
  // Per chunk: its head's page and the pages its first and last lines share.
  const size_t slack = 3 * static_cast<size_t>(sysconf(_SC_PAGESIZE)) * (h.storageBytes() / CellArena::kChunkBytes);
  EXPECT_LE(after, kept + slack);
  EXPECT_LT(after, before);
  EXPECT_LT(CellArena::mappedBytes(), mapped);
  expectLines(h, pushed - kLimit, kWidth);
  for (const int64_t end = pushed + 2 * kLimit; pushed < end; ++pushed) h.pushTrimmed(lineOf(pushed, kWidth));
  expectLines(h, pushed - kLimit, kWidth);
}

// A reader's copy of a kept line owns its cells and outlives the history.
TEST(CellArena, ACopyOfAKeptLineOutlivesTheHistory) {
  auto h = std::make_unique<History>(10);
  for (int64_t i = 0; i < 30; ++i) h->pushTrimmed(lineOf(i, 80));
  std::vector<Line> copies;
  for (int64_t k = 0; k < h->count(); ++k) copies.push_back(h->at(k));
  h.reset();
  auto other = std::make_unique<History>(10);
  for (int64_t i = 1000; i < 1030; ++i) other->pushTrimmed(lineOf(i, 80));
  for (size_t k = 0; k < copies.size(); ++k) {
    const Line want = lineOf(20 + static_cast<int64_t>(k), 80);
    ASSERT_EQ(copies[k].cells.size(), static_cast<size_t>(((20 + static_cast<int64_t>(k)) * 7919) % 81));
    for (size_t x = 0; x < copies[k].cells.size(); ++x) EXPECT_EQ(copies[k].cells[x], want.cells[x]);
  }
}

}  // namespace
}  // namespace norvo::term
