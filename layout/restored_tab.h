// A desk rebuilt over live panes: its pane tree, the focused pane, the pane
// tab stacks and its name. `Leaf` is the window layer's pane identity; it
// must support equality and std::hash.
#pragma once

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "layout/pane_tree.h"

namespace norvo::layout {

template <class Leaf>
struct RestoredTab {
  using Stacks = std::unordered_map<Leaf, std::vector<Leaf>>;

  PaneTree<Leaf> tree;
  Leaf focus;
  // For each leaf of `tree` that stands for a stack of two or more panes:
  // every pane of that stack in tab order, the leaf among them.
  Stacks stacks;
  std::string name;

  RestoredTab(PaneTree<Leaf> tree, Leaf focus, Stacks stacks = {}, std::string name = {})
      : tree(std::move(tree)), focus(std::move(focus)), stacks(std::move(stacks)), name(std::move(name)) {}

  // This desk and `other` side by side: the columns of both (a horizontal
  // root's children, else the whole tree) in one horizontal split, each
  // column taking about the same width whichever desk it came from. The
  // focus is `other`'s; the stacks are both (this desk's entry wins a
  // shared key); the name is this desk's.
  RestoredTab merged(const RestoredTab& other) const {
    std::vector<PaneTree<Leaf>> columns;
    std::vector<double> shares;
    const double a = columnCount(tree);
    const double b = columnCount(other.tree);
    appendColumns(tree, a / (a + b), columns, shares);
    appendColumns(other.tree, b / (a + b), columns, shares);
    Stacks joined = stacks;
    for (const auto& [key, list] : other.stacks) joined.emplace(key, list);
    return RestoredTab(PaneTree<Leaf>::split(SplitAxis::kHorizontal, std::move(columns), std::move(shares)),
                       other.focus, std::move(joined), name);
  }

  // When `pane` is stacked but not a leaf of `tree`, shows it in its stack's
  // place and files the stack under it (at most one stack holds a pane).
  static void showStacked(PaneTree<Leaf>& tree, Stacks& stacks, const Leaf& pane) {
    if (tree.contains(pane)) return;
    for (auto it = stacks.begin(); it != stacks.end(); ++it) {
      if (std::find(it->second.begin(), it->second.end(), pane) == it->second.end()) continue;
      tree = tree.replacing(it->first, pane);
      std::vector<Leaf> list = std::move(it->second);
      stacks.erase(it);
      stacks.emplace(pane, std::move(list));
      return;
    }
  }

  friend bool operator==(const RestoredTab&, const RestoredTab&) = default;

 private:
  static double columnCount(const PaneTree<Leaf>& t) {
    const auto* s = t.asSplit();
    return s != nullptr && s->axis == SplitAxis::kHorizontal ? static_cast<double>(s->children.size()) : 1.0;
  }
  static void appendColumns(const PaneTree<Leaf>& t, double scale, std::vector<PaneTree<Leaf>>& columns,
                            std::vector<double>& shares) {
    const auto* s = t.asSplit();
    if (s == nullptr || s->axis != SplitAxis::kHorizontal) {
      columns.push_back(t);
      shares.push_back(scale);
      return;
    }
    columns.insert(columns.end(), s->children.begin(), s->children.end());
    for (double share : s->fractions) shares.push_back(share * scale);
  }
};

}  // namespace norvo::layout
