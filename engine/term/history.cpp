#include "engine/term/history.h"

#include <algorithm>

namespace norvo::term {

namespace {
// The most history slots reserved at once.
constexpr int64_t kReserveLines = 65536;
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
void History::pushTrimmed(const Line& l) {
  if (limit_ <= 0) return;
  auto last = std::find_if(l.cells.rbegin(), l.cells.rend(), [](const Cell& c) { return !c.isZero(); });
  Line& slot = nextSlot();
  slot.cells = Cells(slot.cells.get_allocator());
  slot.cells.assign(l.cells.begin(), last.base());
  slot.wrapped = l.wrapped;
  slot.version = l.version;
  slot.mark = l.mark;
  slot.checked = 0;
}

void History::clear() {
  lines_ = {};
  start_ = 0;
  count_ = 0;
  arena_.trim();
}

}  // namespace norvo::term
