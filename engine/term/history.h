// The scrollback ring of the main screen.
//
// Lines that leave the top of the main screen are pushed here as trimmed
// copies; once `limit` lines are kept, each push replaces the oldest. A
// limit of 0 or less keeps nothing. The kept lines' cells live in the
// history's cell arena.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/term/cell.h"
#include "engine/term/cell_arena.h"

namespace norvo::term {

class History {
 public:
  explicit History(int64_t limit) : limit_(limit) {}
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // Pushes what the history keeps of l: its cells up to the last one that is
  // not a zero cell, its wrap flag, stamp and mark.
  void pushTrimmed(const Line& l);
  // Pushes as pushTrimmed does and leaves l's cells zero cells, as many as
  // before: the row that left the screen is reused blank, and only the cells
  // the copy took need clearing, the rest being zero cells already.
  void pushTrimmedAndClear(Line& l);
  // The i-th oldest kept line, 0 <= i < count().
  const Line& at(int64_t i) const { return lines_[static_cast<size_t>((start_ + i) % static_cast<int64_t>(lines_.size()))]; }
  Line& at(int64_t i) { return lines_[static_cast<size_t>((start_ + i) % static_cast<int64_t>(lines_.size()))]; }
  int64_t count() const { return count_; }
  int64_t limit() const { return limit_; }
  // Drops every line; the limit stays.
  void clear();
  // Gives back the pages of the cell storage that hold no kept line.
  void release() { arena_.release(); }
  // The address space the kept lines' cells hold.
  size_t storageBytes() const { return arena_.heldBytes(); }
  // Calls f on every kept line, oldest first.
  template <class F>
  void each(F&& f) {
    // Two runs of the ring rather than a division per line: a compaction
    // walks every kept line.
    const auto n = static_cast<int64_t>(lines_.size());
    const int64_t firstRun = std::min(count_, n - start_);
    for (int64_t i = 0; i < firstRun; ++i) f(lines_[static_cast<size_t>(start_ + i)]);
    for (int64_t i = 0; i < count_ - firstRun; ++i) f(lines_[static_cast<size_t>(i)]);
  }

 private:
  // The slot the next line goes to, counted in.
  Line& nextSlot();
  // Copies l's first n cells, its wrap flag, stamp and mark into the next slot.
  void push(const Line& l, size_t n);

  // Before the lines, which free their cells into it as they go.
  CellArena arena_;
  std::vector<Line> lines_;
  int64_t start_ = 0;
  int64_t count_ = 0;
  int64_t limit_;
};

}  // namespace norvo::term
