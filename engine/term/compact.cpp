// Renumbering the decor and cluster tables once they grow past their limits.
#include "engine/term/detail/emulator.h"

#include <algorithm>
#include <type_traits>
#include <vector>

namespace norvo::term::detail {
namespace {

constexpr uint32_t kUnseen = UINT32_MAX;

// Old ids to new ones, interning each old value in the new table the first
// time a cell uses it: most cells share their value with many others, and
// an array lookup is far cheaper than hashing the value again. One walk over
// the cells does it all, since a walk over a full history costs far more
// than rebuilding a table whose values are nearly all still in use.
template <class Table>
class Renumbering {
 public:
  explicit Renumbering(const Table& old) : old_(old), ids_(old.size(), kUnseen) {}

  uint32_t operator()(uint32_t id) {
    if (id >= ids_.size()) return fresh_.intern(old_.get(id));  // unknown: the zero value
    uint32_t& n = ids_[id];
    if (n == kUnseen) n = fresh_.intern(old_.get(id));
    return n;
  }
  // The new id of an old one no cell uses, kUnseen when none.
  uint32_t seen(uint32_t id) const { return id < ids_.size() ? ids_[id] : kUnseen; }
  Table take() { return std::move(fresh_); }

 private:
  const Table& old_;
  std::vector<uint32_t> ids_;
  Table fresh_;
};

// A cluster goes into the new table after the cluster it extends, so that
// its join names that one's new id.
template <>
uint32_t Renumbering<ClusterTable>::operator()(uint32_t id) {
  if (id >= ids_.size()) return ClusterTable::kUnknown;
  if (ids_[id] == kUnseen) {
    ClusterTable::Join j = old_.joinOf(id);
    if (j.cluster) j.from = (*this)(j.from);
    const int64_t n = fresh_.join(j.from, j.cluster, j.mark);
    ids_[id] = n < 0 ? ClusterTable::kUnknown : static_cast<uint32_t>(n);
  }
  return ids_[id];
}

}  // namespace

// Keeps only the link texts the decors still name. Renumbering is one to
// one, so every decor keeps its id.
void Emulator::compactLinks() {
  if (links.size() <= 1) return;
  Renumbering<LinkTable> link(links);
  DecorTable fresh;
  fresh.reserve(decors.size());
  for (uint32_t id = 1; id < decors.size(); ++id) {
    Decor d = decors.get(id);
    d.link = link(d.link);
    fresh.intern(d);
  }
  // The pens hold link ids too, named by no cell yet perhaps.
  for (Style* s : {&pen, &savedMain.pen, &savedAlt.pen}) s->link = link(s->link);
  decors = std::move(fresh);
  links = link.take();
}

// Ids change here, so readers look decors and clusters up when they read the
// cells, never across writes. Only a table over its limit is rebuilt: text
// with many marks fills the cluster table again and again while its decors
// stay few, and renumbering those would rewrite every kept line each time.
void Emulator::maybeCompact() {
  const bool decorsOver = decors.size() > decorLimit;
  const bool clustersOver = clusters.size() > clusterLimit;
  if (!decorsOver && !clustersOver) return;
  ++compactions;
  if (decorsOver) compactDecors();
  if (clustersOver) compactClusters();
}

void Emulator::compactDecors() {
  // The history's lines are read and, when f changes them, packed again.
  auto everyLine = [&](auto&& f) {
    for (auto& l : mainLines) f(*l);
    for (auto& l : altLines) f(*l);
    if constexpr (std::is_invocable_v<decltype(f), const Line&>) hist.each(f);
    else hist.rewrite(f);
  };
  // Output that gives nearly every cell a decor of its own (a link or an
  // underline colour per cell) keeps most decors alive: a rebuild would free
  // little and hold two tables of hundreds of thousands of decors at once,
  // so the limit is raised instead.
  std::vector<bool> used(decors.size());
  size_t count = 0;
  everyLine([&](const Line& l) {
    for (const Cell& c : l.cells) {
      if (c.decor < used.size() && !used[c.decor]) {
        used[c.decor] = true;
        ++count;
      }
    }
  });
  if (count * 4 >= decors.size() * 3) {
    decorLimit = std::max(kMaxDecors, 2 * decors.size());
    return;
  }
  Renumbering<DecorTable> decor(decors);
  everyLine([&](Line& l) {
    for (Cell& c : l.cells) c.decor = decor(c.decor);
  });
  decors = decor.take();
  decorLimit = std::max(kMaxDecors, 2 * decors.size());
  compactLinks();
  penDecorValid = false;
}

// The history keeps its clusters as text, so only the screens' cells name
// clusters of the table, and a rebuild walks only them. The joins remembered
// keep those whose cluster is still in use: the joins that make every common
// cluster would otherwise be built and hashed again after each compaction.
void Emulator::compactClusters() {
  Renumbering<ClusterTable> cluster(clusters);
  for (Screen* screen : {&mainLines, &altLines}) {
    for (auto& l : *screen) {
      for (Cell& c : l->cells)
        if ((c.flags & kCellCluster) != 0) c.ch = static_cast<int32_t>(cluster(static_cast<uint32_t>(c.ch)));
    }
  }
  clusters = cluster.take();
  clusterLimit = std::max(kMaxClusters, 2 * clusters.size());
  combineMemo.remap([&](uint32_t id) { return cluster.seen(id); });
}

}  // namespace norvo::term::detail
