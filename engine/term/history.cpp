#include "engine/term/history.h"

#include <algorithm>
#include <utility>

namespace norvo::term {

namespace {
// The most history slots reserved at once.
constexpr int64_t kReserveLines = 65536;
}  // namespace

void History::push(Line line) {
  if (limit_ <= 0) return;
  nextSlot() = std::move(line);
}

Line& History::nextSlot() {
  if (count_ < limit_) {
    ++count_;
    if (static_cast<int64_t>(lines_.size()) < limit_) {
      // Growing by doubling would move every kept line again and again
      // while a long replay fills the history; untouched reserved pages
      // cost nothing.
      if (lines_.empty()) lines_.reserve(static_cast<size_t>(std::min<int64_t>(limit_, kReserveLines)));
      return lines_.emplace_back();
    }
    return lines_[static_cast<size_t>((start_ + count_ - 1) % limit_)];
  }
  Line& slot = lines_[static_cast<size_t>(start_)];
  start_ = (start_ + 1) % limit_;
  return slot;
}

namespace {

// Storage with this capacity serves n cells without wasting much.
bool fits(size_t capacity, size_t n) { return capacity >= n && capacity <= 2 * n + 8; }

constexpr size_t kMaxSpares = 16;

}  // namespace

std::vector<Cell> History::storage(size_t n) {
  for (auto& s : spares_) {
    if (fits(s.capacity(), n)) {
      std::vector<Cell> v = std::move(s);
      s = std::move(spares_.back());
      spares_.pop_back();
      return v;
    }
  }
  std::vector<Cell> v;
  v.reserve(n);
  return v;
}

// Scrolling pushes a line for every line feed at the bottom, so the storage
// of replaced lines is reused: the replaced line's own when it fits, else
// one of a few spares kept from earlier replacements.
void History::pushTrimmed(const Line& l) {
  if (limit_ <= 0) return;
  auto last = std::find_if(l.cells.rbegin(), l.cells.rend(), [](const Cell& c) { return !c.isZero(); });
  const auto n = static_cast<size_t>(last.base() - l.cells.begin());
  Line& slot = nextSlot();
  if (!fits(slot.cells.capacity(), n)) {
    if (slot.cells.capacity() > 0 && spares_.size() < kMaxSpares) spares_.push_back(std::move(slot.cells));
    slot.cells = n > 0 ? storage(n) : std::vector<Cell>();
  }
  slot.cells.assign(l.cells.begin(), last.base());
  slot.wrapped = l.wrapped;
  slot.version = l.version;
  slot.mark = l.mark;
  slot.checked = 0;
}

void History::pushTrimmedFrom(Line& l) {
  if (limit_ <= 0) return;
  auto last = std::find_if(l.cells.rbegin(), l.cells.rend(), [](const Cell& c) { return !c.isZero(); });
  const auto n = static_cast<size_t>(last.base() - l.cells.begin());
  if (n * 2 < l.cells.size()) {
    pushTrimmed(l);
    return;
  }
  Line& slot = nextSlot();
  std::swap(slot.cells, l.cells);
  slot.cells.resize(n);
  slot.wrapped = l.wrapped;
  slot.version = l.version;
  slot.mark = l.mark;
  slot.checked = 0;
}

void History::clear() {
  lines_ = {};
  spares_ = {};
  start_ = 0;
  count_ = 0;
}

}  // namespace norvo::term
