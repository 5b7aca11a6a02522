// Renumbering the style and cluster tables once they grow past their limits.
#include "engine/term/detail/emulator.h"

#include <algorithm>

namespace norvo::term::detail {

// Ids change here, so readers look styles and clusters up when they read the
// cells, never across writes.
void Emulator::maybeCompact() {
  if (styles.size() <= styleLimit && clusters.size() <= clusterLimit) return;
  ++compactions;
  StyleTable newStyles;
  ClusterTable newClusters;
  auto renumber = [&](Line& l) {
    for (Cell& c : l.cells) {
      c.style = newStyles.intern(styles.get(c.style));
      if ((c.flags & kCellCluster) != 0)
        c.ch = static_cast<int32_t>(newClusters.intern(clusters.get(static_cast<uint32_t>(c.ch))));
    }
  };
  for (auto& l : mainLines) renumber(*l);
  for (auto& l : altLines) renumber(*l);
  hist.each(renumber);
  styles = std::move(newStyles);
  clusters = std::move(newClusters);
  styleLimit = std::max(kMaxStyles, 2 * styles.size());
  clusterLimit = std::max(kMaxClusters, 2 * clusters.size());
  penValid = false;
  eraseValid = false;
  combineMemo.clear();
}

}  // namespace norvo::term::detail
