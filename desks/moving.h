// Where a moved pane goes at a place of a desk: beside it at an edge (a new
// split), or into its stack as a tab in front of a given pane (at the end
// when there is none or it is not in that stack).
#pragma once

#include <optional>

#include "desks/pane_id.h"

namespace norvo::desks {

struct MovePlacement {
  std::optional<PaneEdge> edge;  // none: a tab of the place's stack
  std::optional<PaneID> before;  // read only for a tab

  static MovePlacement atEdge(PaneEdge edge) { return {edge, std::nullopt}; }
  static MovePlacement tab(std::optional<PaneID> before = std::nullopt) { return {std::nullopt, before}; }
  bool operator==(const MovePlacement&) const = default;
};

}  // namespace norvo::desks
