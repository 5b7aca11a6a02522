#include "desks/drag_drop.h"

#include <algorithm>
#include <array>

#include "desks/window_model.h"

namespace norvo::desks {

PaneDropZone PaneDropZone::at(double x, double y, double w, double h) {
  if (!(w > 0) || !(h > 0)) return {};
  const double fx = x / w;
  const double fy = y / h;
  // In this order, so that equal distances favour the earlier side.
  const std::array<std::pair<double, PaneEdge>, 4> sides = {
      {{fx, PaneEdge::kLeft}, {1 - fx, PaneEdge::kRight}, {fy, PaneEdge::kTop}, {1 - fy, PaneEdge::kBottom}}};
  auto nearest = sides.begin();
  for (auto it = sides.begin() + 1; it != sides.end(); ++it)
    if (it->first < nearest->first) nearest = it;
  if (nearest->first < 0.25) return {nearest->second};
  return {};
}

std::string_view dropLabel(PaneDropResult result) {
  switch (result) {
    case PaneDropResult::kSplit: return "New Split";
    case PaneDropResult::kAddTab: return "Add as Tab";
    case PaneDropResult::kMoveHere: return "Move Here";
    case PaneDropResult::kSwap: return "Swap";
    case PaneDropResult::kAddTabs: return "Add as Tabs";
  }
  return {};
}

std::optional<PaneDropResult> paneDropResult(const PaneDragItem& item, PaneDropZone zone, const WindowTab& desk,
                                             PaneID shown) {
  const bool sameDesk = item.desk == desk.id();
  const bool middle = !zone.edge;
  switch (item.kind) {
    case PaneDragItem::Kind::kPane: {
      const std::vector<PaneID> stack = desk.tab().stack(shown);
      if (sameDesk && std::find(stack.begin(), stack.end(), item.pane) != stack.end()) {
        if (middle || stack.size() < 2) return std::nullopt;
        return PaneDropResult::kSplit;
      }
      return middle ? PaneDropResult::kAddTab : PaneDropResult::kSplit;
    }
    case PaneDragItem::Kind::kWhole:
      if (sameDesk && item.pane == shown) return std::nullopt;
      if (sameDesk) return middle ? PaneDropResult::kSwap : PaneDropResult::kMoveHere;
      return middle ? PaneDropResult::kAddTabs : PaneDropResult::kMoveHere;
    case PaneDragItem::Kind::kDesk: return std::nullopt;
  }
  return std::nullopt;
}

bool tabDropAccepts(const PaneDragItem& item, const WindowTab& desk, PaneID shown) {
  switch (item.kind) {
    case PaneDragItem::Kind::kPane: return true;
    case PaneDragItem::Kind::kWhole: return !(item.desk == desk.id() && item.pane == shown);
    case PaneDragItem::Kind::kDesk: return false;
  }
  return false;
}

bool performPaneDrop(WindowModel& window, const PaneDragItem& item, PaneDropZone zone, WindowTab& desk, PaneID shown) {
  const auto result = paneDropResult(item, zone, desk, shown);
  if (!result) return false;
  auto source = window.sourceOf(item.window, item.desk);
  if (!source) return false;
  const MovePlacement placement = zone.edge ? MovePlacement::atEdge(*zone.edge) : MovePlacement::tab();
  switch (item.kind) {
    case PaneDragItem::Kind::kPane:
      window.movePane(item.pane, *source->desk, *source->window, desk, shown, placement);
      return true;
    case PaneDragItem::Kind::kWhole:
      if (*result == PaneDropResult::kSwap) window.swapStacks(item.pane, shown, desk);
      else window.moveStack(item.pane, *source->desk, *source->window, desk, shown, placement);
      return true;
    case PaneDragItem::Kind::kDesk: return false;
  }
  return false;
}

bool performTabDrop(WindowModel& window, const PaneDragItem& item, WindowTab& desk, PaneID shown,
                    std::optional<PaneID> before) {
  if (!tabDropAccepts(item, desk, shown)) return false;
  auto source = window.sourceOf(item.window, item.desk);
  if (!source) return false;
  if (item.kind == PaneDragItem::Kind::kPane)
    window.movePane(item.pane, *source->desk, *source->window, desk, shown, MovePlacement::tab(before));
  else window.moveStack(item.pane, *source->desk, *source->window, desk, shown, MovePlacement::tab(before));
  return true;
}

bool performDeskDrop(WindowModel& window, const PaneDragItem& item, WindowTab* desk) {
  auto source = window.sourceOf(item.window, item.desk);
  if (!source) return false;
  WindowTab& from = *source->desk;
  WindowModel& sourceWindow = *source->window;
  if (item.kind == PaneDragItem::Kind::kDesk) {
    window.moveDesk(from, sourceWindow, desk);
    return true;
  }
  const bool pane = item.kind == PaneDragItem::Kind::kPane;
  if (desk == nullptr) {
    if (pane) window.movePaneToNewDesk(item.pane, from, sourceWindow, nullptr);
    else window.moveStackToNewDesk(item.pane, from, sourceWindow);
    return true;
  }
  const TabModel& tab = desk->tab();
  const PaneID place = tab.place(tab.focus()).value_or(tab.tree().firstLeaf());
  if (pane) window.movePane(item.pane, from, sourceWindow, *desk, place, MovePlacement::tab());
  else window.moveStack(item.pane, from, sourceWindow, *desk, place, MovePlacement::tab());
  return true;
}

}  // namespace norvo::desks
