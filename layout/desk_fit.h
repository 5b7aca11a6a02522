// Fitting a desk into the room its window gives it. A desk laid out for
// another device's screen, or two desks merged side by side, can hold more
// panes than fit at a usable size: split by split the narrowest pane is
// removed until every pane is at least the minimum (a pane exactly at it
// stays), and each removed pane, with the tabs it held, joins the pane tab
// stack of the nearest pane before it that stays (the first pane that stays
// for the panes ahead of it). No pane leaves the desk.
//
// Room is measured in one unit on both axes; the divider between two
// children of a split takes a length of `gap`.
#pragma once

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <vector>

#include "layout/restored_tab.h"

namespace norvo::layout {

// The room a window gives its desks; absent until the window knows it.
struct DeskRoom {
  double width = 0;
  double height = 0;
  struct Size {
    double width = 0;
    double height = 0;
  } minimum;  // the smallest size of a pane
};

namespace DeskFit {

template <class Leaf>
struct Pruned {
  PaneTree<Leaf> tree;
  std::vector<Leaf> removed;  // in the old tree's leaf order
};

namespace detail {

template <class Leaf>
PaneTree<Leaf> pruneInto(const PaneTree<Leaf>& tree, double width, double height, double minimumWidth,
                         double minimumHeight, double gap, std::vector<Leaf>& removed) {
  const auto* split = tree.asSplit();
  if (split == nullptr) return tree;
  const bool across = split->axis == SplitAxis::kHorizontal;
  const double length = across ? width : height;
  const double minimum = across ? minimumWidth : minimumHeight;
  std::vector<PaneTree<Leaf>> children = split->children;
  std::vector<double> shares = split->fractions;
  auto roomFor = [&](std::size_t n) { return length - static_cast<double>(n - 1) * gap; };

  while (children.size() > 1 && !shares.empty()) {
    const double room = roomFor(children.size());
    if (std::none_of(shares.begin(), shares.end(), [&](double s) { return s * room < minimum; })) break;
    // The smallest share, the last of several equal ones.
    std::size_t narrowest = 0;
    for (std::size_t i = 1; i < shares.size(); ++i)
      if (shares[i] <= shares[narrowest]) narrowest = i;
    if (narrowest < children.size()) {
      for (auto& leaf : children[narrowest].leaves()) removed.push_back(std::move(leaf));
      children.erase(children.begin() + static_cast<std::ptrdiff_t>(narrowest));
    }
    shares.erase(shares.begin() + static_cast<std::ptrdiff_t>(narrowest));
    shares = SplitShares::normalized(shares);
  }

  if (children.size() == 1)
    return pruneInto(children.front(), width, height, minimumWidth, minimumHeight, gap, removed);
  const double room = roomFor(children.size());
  for (std::size_t i = 0; i < children.size() && i < shares.size(); ++i) {
    const double w = across ? shares[i] * room : width;
    const double h = across ? height : shares[i] * room;
    children[i] = pruneInto(children[i], w, h, minimumWidth, minimumHeight, gap, removed);
  }
  return PaneTree<Leaf>::split(split->axis, std::move(children), std::move(shares));
}

}  // namespace detail

// The tree without the panes that would be narrower or lower than the
// minimum, and those panes.
template <class Leaf>
Pruned<Leaf> prune(const PaneTree<Leaf>& tree, double width, double height, double minimumWidth,
                   double minimumHeight, double gap) {
  std::vector<Leaf> removed;
  PaneTree<Leaf> pruned = detail::pruneInto(tree, width, height, minimumWidth, minimumHeight, gap, removed);
  const std::unordered_set<Leaf> gone(removed.begin(), removed.end());
  removed.clear();
  for (auto& leaf : tree.leaves())
    if (gone.contains(leaf)) removed.push_back(std::move(leaf));
  return Pruned<Leaf>{std::move(pruned), std::move(removed)};
}

// The desk fitted into `room`: removed panes join a neighbour's stack, and a
// removed focused pane is shown in its stack's place and keeps the focus.
// Unchanged without a room or when everything fits.
template <class Leaf>
RestoredTab<Leaf> fit(const RestoredTab<Leaf>& tab, const std::optional<DeskRoom>& room) {
  if (!room) return tab;
  auto pruned = prune(tab.tree, room->width, room->height, room->minimum.width, room->minimum.height, 1.0);
  if (pruned.removed.empty()) return tab;

  typename RestoredTab<Leaf>::Stacks stacks;
  const std::vector<Leaf> survivors = pruned.tree.leaves();
  const std::unordered_set<Leaf> staying(survivors.begin(), survivors.end());
  for (const auto& [key, list] : tab.stacks)
    if (staying.contains(key)) stacks.emplace(key, list);

  const std::vector<Leaf> old = tab.tree.leaves();
  for (const Leaf& r : pruned.removed) {
    auto at = std::find(old.begin(), old.end(), r);
    if (at == old.end()) continue;
    auto before = std::find_if(std::make_reverse_iterator(at), old.rend(),
                               [&](const Leaf& l) { return staying.contains(l); });
    const Leaf* host = nullptr;
    if (before != old.rend()) {
      host = &*before;
    } else {
      auto after = std::find_if(at, old.end(), [&](const Leaf& l) { return staying.contains(l); });
      if (after == old.end()) continue;
      host = &*after;
    }
    auto [entry, added] = stacks.try_emplace(*host, std::vector<Leaf>{*host});
    auto own = tab.stacks.find(r);
    if (own != tab.stacks.end()) entry->second.insert(entry->second.end(), own->second.begin(), own->second.end());
    else entry->second.push_back(r);
  }

  PaneTree<Leaf> tree = std::move(pruned.tree);
  RestoredTab<Leaf>::showStacked(tree, stacks, tab.focus);
  Leaf focus = tree.contains(tab.focus) ? tab.focus : tree.firstLeaf();
  return RestoredTab<Leaf>(std::move(tree), std::move(focus), std::move(stacks), tab.name);
}

}  // namespace DeskFit
}  // namespace norvo::layout
