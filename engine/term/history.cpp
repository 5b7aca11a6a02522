#include "engine/term/history.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace norvo::term {

namespace {
// The most history slots reserved at once.
constexpr int64_t kReserveLines = 65536;

// How many of the cells count: up to the last one that is not a zero cell.
size_t trimmedSize(const Cells& cells) {
  auto last = std::find_if(cells.rbegin(), cells.rend(), [](const Cell& c) { return !c.isZero(); });
  return static_cast<size_t>(cells.rend() - last);
}
}  // namespace

Line& History::nextSlot() {
  if (count_ < limit_) {
    ++count_;
    if (static_cast<int64_t>(lines_.size()) < limit_) {
      // Growing by doubling would move every kept line again and again
      // while a long replay fills the history; untouched reserved pages
      // cost nothing.
      if (lines_.empty()) lines_.reserve(static_cast<size_t>(std::min<int64_t>(limit_, kReserveLines)));
      // Cells made with the arena, not assigned: assigned cells keep the heap.
      return lines_.emplace_back(
          Line{.cells = Cells(CellAllocator<Cell>(&arena_)), .wrapped = false, .version = 0, .mark = nullptr, .checked = 0});
    }
    return lines_[static_cast<size_t>((start_ + count_ - 1) % limit_)];
  }
  Line& slot = lines_[static_cast<size_t>(start_)];
  start_ = (start_ + 1) % limit_;
  return slot;
}

// The row that left the screen stays the screen's, warm in the cache, and
// its kept cells are copied. The replaced line's cells are freed before the
// new ones are taken: lines leave the arena in the order they came, so the
// chunk that holds the oldest empties just as the newest fills up.
void History::push(const Line& l, size_t n) {
  Line& slot = nextSlot();
  slot.cells = Cells(slot.cells.get_allocator());
  slot.cells.assign(l.cells.begin(), l.cells.begin() + static_cast<std::ptrdiff_t>(n));
  slot.wrapped = l.wrapped;
  slot.version = l.version;
  slot.mark = l.mark;
  slot.checked = 0;
  // The arena carves blocks in order, so the next line's cells go just
  // after these, into memory last written a whole ring ago and long out of
  // the cache: the copy stalled on it. Asked for now, for a line as long as
  // this one, it arrives while the next line is parsed.
  prefetchCells<true>(slot.cells.data() + n, n);
}

void History::pushTrimmed(const Line& l) {
  if (limit_ > 0) push(l, trimmedSize(l.cells));
}

void History::pushTrimmedAndClear(Line& l) {
  const size_t n = trimmedSize(l.cells);
  if (limit_ > 0) push(l, n);
  std::memset(static_cast<void*>(l.cells.data()), 0, n * sizeof(Cell));
}

void History::clear() {
  lines_ = {};
  start_ = 0;
  count_ = 0;
  arena_.trim();
}

}  // namespace norvo::term
