// Renumbering the style and cluster tables once they grow past their limits.
#include "engine/term/detail/emulator.h"

#include <algorithm>
#include <vector>

namespace norvo::term::detail {
namespace {

constexpr uint32_t kUnseen = UINT32_MAX;
constexpr uint32_t kCounted = UINT32_MAX - 1;

// Old ids to new ones, interning each old value in the new table the first
// time a cell uses it: most cells share their style with many others, and
// an array lookup is far cheaper than hashing the value again.
template <class Table>
class Renumbering {
 public:
  explicit Renumbering(const Table& old) : old_(old), ids_(old.size(), kUnseen) {}

  // First pass: counts the distinct ids in use, so that the new table is
  // made at its final size at once.
  void count(uint32_t id) {
    if (id < ids_.size() && ids_[id] == kUnseen) {
      ids_[id] = kCounted;
      ++used_;
    }
  }
  void reserve() { fresh_.reserve(used_ + 1); }
  size_t used() const { return used_; }

  // Second pass: the new id of an old one.
  uint32_t operator()(uint32_t id) {
    if (id >= ids_.size()) return fresh_.intern(old_.get(id));  // unknown: the zero value
    uint32_t& n = ids_[id];
    if (n >= kCounted) n = fresh_.intern(old_.get(id));
    return n;
  }
  Table take() { return std::move(fresh_); }

 private:
  const Table& old_;
  std::vector<uint32_t> ids_;
  size_t used_ = 0;
  Table fresh_;
};

}  // namespace

// Keeps only the link texts the styles still name. Renumbering is one to
// one, so every style keeps its id.
void Emulator::compactLinks() {
  if (links.size() <= 1) return;
  Renumbering<LinkTable> link(links);
  StyleTable fresh;
  fresh.reserve(styles.size());
  for (uint32_t id = 1; id < styles.size(); ++id) {
    Style s = styles.get(id);
    s.link = link(s.link);
    fresh.intern(s);
  }
  // The pens hold link ids too, named by no cell yet perhaps.
  for (Style* s : {&pen, &savedMain.pen, &savedAlt.pen}) s->link = link(s->link);
  styles = std::move(fresh);
  links = link.take();
}

// Ids change here, so readers look styles and clusters up when they read the
// cells, never across writes.
void Emulator::maybeCompact() {
  if (styles.size() <= styleLimit && clusters.size() <= clusterLimit) return;
  ++compactions;
  Renumbering<StyleTable> style(styles);
  Renumbering<ClusterTable> cluster(clusters);
  auto everyLine = [&](auto&& f) {
    for (auto& l : mainLines) f(*l);
    for (auto& l : altLines) f(*l);
    hist.each(f);
  };
  everyLine([&](Line& l) {
    for (const Cell& c : l.cells) {
      style.count(c.style);
      if ((c.flags & kCellCluster) != 0) cluster.count(static_cast<uint32_t>(c.ch));
    }
  });
  // When nearly every id is still in use, renumbering would free little and
  // cost a rebuild of both tables: the limits are raised instead.
  if (style.used() * 4 >= styles.size() * 3 && cluster.used() * 4 >= clusters.size() * 3) {
    styleLimit = std::max(kMaxStyles, 2 * styles.size());
    clusterLimit = std::max(kMaxClusters, 2 * clusters.size());
    return;
  }
  style.reserve();
  cluster.reserve();
  everyLine([&](Line& l) {
    for (Cell& c : l.cells) {
      c.style = style(c.style);
      if ((c.flags & kCellCluster) != 0) c.ch = static_cast<int32_t>(cluster(static_cast<uint32_t>(c.ch)));
    }
  });
  styles = style.take();
  clusters = cluster.take();
  compactLinks();
  styleLimit = std::max(kMaxStyles, 2 * styles.size());
  clusterLimit = std::max(kMaxClusters, 2 * clusters.size());
  penValid = false;
  eraseValid = false;
  combineMemo.clear();
}

}  // namespace norvo::term::detail
