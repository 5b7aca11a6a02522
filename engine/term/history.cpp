#include "engine/term/history.h"

#include <algorithm>
#include <utility>

namespace norvo::term {

void History::push(Line line) {
  if (limit_ <= 0) return;
  nextSlot() = std::move(line);
}

Line& History::nextSlot() {
  if (count_ < limit_) {
    ++count_;
    if (static_cast<int64_t>(lines_.size()) < limit_) return lines_.emplace_back();
    return lines_[static_cast<size_t>((start_ + count_ - 1) % limit_)];
  }
  Line& slot = lines_[static_cast<size_t>(start_)];
  start_ = (start_ + 1) % limit_;
  return slot;
}

// Scrolling pushes a line for every line feed at the bottom, so the storage
// of the replaced line is reused when it is not much larger than needed.
void History::pushTrimmed(const Line& l) {
  if (limit_ <= 0) return;
  auto last = std::find_if(l.cells.rbegin(), l.cells.rend(), [](const Cell& c) { return !c.isZero(); });
  const auto n = static_cast<size_t>(last.base() - l.cells.begin());
  Line& slot = nextSlot();
  if (slot.cells.capacity() >= n && slot.cells.capacity() <= 2 * n + 8)
    slot.cells.assign(l.cells.begin(), last.base());
  else
    slot.cells = std::vector<Cell>(l.cells.begin(), last.base());
  slot.wrapped = l.wrapped;
  slot.version = l.version;
  slot.mark = l.mark;
  slot.checked = 0;
}

void History::clear() {
  lines_ = {};
  start_ = 0;
  count_ = 0;
}

}  // namespace norvo::term
