// What a pane, stack or desk drag carries and how the three kinds of drop
// target decide, without any view: the zone of a point over a place, the
// result a drop there would have, which items a pane tab bar or the desk
// strip takes, and the move each accepted drop makes on the window model.
// The views keep the dragged item in the process and call these on drops.
// Main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desks/pane_id.h"
#include "hosts/uuid.h"

namespace norvo::desks {

class WindowModel;
class WindowTab;

// What is dragged: one pane by its tab, the whole stack of a place by its
// tab bar's handle, or a desk by its pill. Never encoded: it stays in the
// process that started the drag.
struct PaneDragItem {
  enum class Kind { kPane, kWhole, kDesk };
  std::string window;  // the source window model's id
  hosts::Uuid desk;    // the source desk's id
  Kind kind = Kind::kPane;
  PaneID pane;  // the pane, or the shown pane of the stack; unused for a desk

  static PaneDragItem ofPane(std::string window, hosts::Uuid desk, PaneID pane) {
    return {std::move(window), desk, Kind::kPane, pane};
  }
  static PaneDragItem ofStack(std::string window, hosts::Uuid desk, PaneID shown) {
    return {std::move(window), desk, Kind::kWhole, shown};
  }
  static PaneDragItem ofDesk(std::string window, hosts::Uuid desk) {
    return {std::move(window), desk, Kind::kDesk, PaneID{}};
  }
  bool operator==(const PaneDragItem&) const = default;
};

// Where over a place a drop lands: an edge band a quarter deep, or the middle.
struct PaneDropZone {
  std::optional<PaneEdge> edge;  // none: the middle

  // The zone of (x, y) in a place of w × h; a place without size is all middle.
  static PaneDropZone at(double x, double y, double w, double h);
  bool operator==(const PaneDropZone&) const = default;
};

enum class PaneDropResult { kSplit, kAddTab, kMoveHere, kSwap, kAddTabs };

// The text shown on a drop highlight.
std::string_view dropLabel(PaneDropResult result);

// What dropping `item` in `zone` of the place showing `shown` in `desk` does;
// none when such a drop is refused.
std::optional<PaneDropResult> paneDropResult(const PaneDragItem& item, PaneDropZone zone, const WindowTab& desk,
                                             PaneID shown);
// A pane tab bar takes any pane, and any stack but its own.
bool tabDropAccepts(const PaneDragItem& item, const WindowTab& desk, PaneID shown);

// The moves of accepted drops, on the receiving window; false when the
// drop is refused or its source window or desk is gone.
bool performPaneDrop(WindowModel& window, const PaneDragItem& item, PaneDropZone zone, WindowTab& desk, PaneID shown);
// On a pane tab (`before` that tab's pane) or the end of a tab bar (none).
bool performTabDrop(WindowModel& window, const PaneDragItem& item, WindowTab& desk, PaneID shown,
                    std::optional<PaneID> before);
// On a desk pill, or the end of the strip (`desk` null).
bool performDeskDrop(WindowModel& window, const PaneDragItem& item, WindowTab* desk);

}  // namespace norvo::desks
