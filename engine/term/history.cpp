#include "engine/term/history.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace norvo::term {

namespace {
// The most history slots reserved at once.
constexpr int64_t kReserveLines = 65536;

// Storage with this capacity serves n cells without wasting much.
bool fits(size_t capacity, size_t n) { return capacity >= n && capacity <= 2 * n + 8; }

// Cell storage that a history no longer needs, for the next history that
// fills up. A terminal that is reattached builds a fresh emulator and runs
// the kept output through it, filling thousands of history lines at once;
// without the pool every such fill would fault in megabytes of pages that
// the emulator dropped a moment before had just handed back to the system.
class SparePool {
 public:
  // Never destroyed: emulators may still be alive while statics go.
  static SparePool& get() {
    static auto* pool = new SparePool;
    return *pool;
  }

  // Keeps what fits in the budget, grouped by capacity; the rest is freed
  // with `storage`. Short lines are not worth keeping.
  void give(std::vector<std::vector<Cell>>& storage) {
    std::lock_guard lock(mu_);
    for (auto& v : storage) {
      const size_t bytes = v.capacity() * sizeof(Cell);
      if (v.capacity() < kLeastCells || bytes_ + bytes > kBytes) continue;
      auto it = std::find_if(groups_.begin(), groups_.end(), [&](const Group& g) { return g.capacity == v.capacity(); });
      if (it == groups_.end()) {
        if (groups_.size() >= kGroups) continue;
        it = groups_.insert(groups_.end(), Group{v.capacity(), {}});
      }
      bytes_ += bytes;
      it->spares.push_back(std::move(v));
    }
  }
  // Moves up to kBatch spares whose capacity lies in [least, most] into out.
  void take(size_t least, size_t most, std::vector<std::vector<Cell>>& out) {
    std::lock_guard lock(mu_);
    for (auto& g : groups_) {
      if (g.capacity < least || g.capacity > most) continue;
      while (!g.spares.empty() && out.size() < kBatch) {
        bytes_ -= g.capacity * sizeof(Cell);
        out.push_back(std::move(g.spares.back()));
        g.spares.pop_back();
      }
      if (!out.empty()) return;
    }
  }

 private:
  struct Group {
    size_t capacity;
    std::vector<std::vector<Cell>> spares;
  };
  // Enough for the default history at 80 columns; beyond it storage is freed.
  static constexpr size_t kBytes = size_t{16} << 20;
  static constexpr size_t kBatch = 256;
  static constexpr size_t kLeastCells = 32;
  static constexpr size_t kGroups = 8;
  std::mutex mu_;
  std::vector<Group> groups_;
  size_t bytes_ = 0;
};

}  // namespace

History::~History() { release(); }

void History::release() {
  std::vector<std::vector<Cell>> storage;
  storage.reserve(lines_.size() + pooled_.size());
  for (auto& l : lines_) storage.push_back(std::move(l.cells));
  for (auto& v : pooled_) storage.push_back(std::move(v));
  SparePool::get().give(storage);
}

std::vector<Cell> History::pooled(size_t n) {
  auto fitting = [&] { return !pooled_.empty() && fits(pooled_.back().capacity(), n); };
  if (!fitting() && !poolDry_) {
    // Spares of another width go back; one refill that finds nothing means
    // the pool has nothing for this width while this history fills.
    SparePool::get().give(pooled_);
    pooled_.clear();
    SparePool::get().take(n, 2 * n + 8, pooled_);
    poolDry_ = pooled_.empty();
  }
  if (!fitting()) return {};
  std::vector<Cell> v = std::move(pooled_.back());
  pooled_.pop_back();
  v.clear();
  return v;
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

// Scrolling pushes a line for every line feed at the bottom, so each slot
// keeps its storage for the line that replaces it and the kept cells are
// copied into it. The row that left the screen stays the screen's, warm in
// the cache; handing it over would leave the screen the replaced line's
// storage, the longest untouched memory of all, to clear.
void History::pushTrimmed(const Line& l) {
  if (limit_ <= 0) return;
  auto last = std::find_if(l.cells.rbegin(), l.cells.rend(), [](const Cell& c) { return !c.isZero(); });
  const auto n = static_cast<size_t>(last.base() - l.cells.begin());
  Line& slot = nextSlot();
  if (slot.cells.capacity() < n) {
    // A slot that never held a line takes a row's worth from the spare
    // pool; otherwise n is rounded up, so that a slot whose lines vary in
    // length soon settles on one block.
    std::vector<Cell> v;
    if (slot.cells.capacity() == 0) v = pooled(l.cells.size());
    if (v.capacity() < n) {
      const size_t quarter = std::max<size_t>(l.cells.size() / 4, 16);
      v.reserve(std::max(n, std::min((n + quarter - 1) / quarter * quarter, l.cells.size())));
    }
    slot.cells = std::move(v);
  }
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
}

}  // namespace norvo::term
