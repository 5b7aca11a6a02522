#include "layout/saved_layout.h"

namespace norvo::layout {

std::optional<PaneTree<SavedPane>> SavedPane::tree() const {
  if (axis && !children.empty()) {
    std::vector<PaneTree<SavedPane>> kept;
    std::vector<double> shares;
    const bool savedShares = fractions.size() == children.size();
    for (std::size_t i = 0; i < children.size(); ++i) {
      auto child = children[i].tree();
      if (!child) continue;
      kept.push_back(std::move(*child));
      shares.push_back(savedShares ? fractions[i] : 1.0);
    }
    if (kept.empty()) return std::nullopt;
    if (kept.size() == 1) return std::move(kept.front());
    return PaneTree<SavedPane>::split(*axis, std::move(kept), SplitShares::normalized(shares));
  }
  if (!keeper.empty() || page || !tabs.empty()) return PaneTree<SavedPane>(*this);
  return std::nullopt;
}

SavedPane SavedPane::fromTree(const PaneTree<SavedPane>& tree) {
  if (const SavedPane* leaf = tree.leaf()) return *leaf;
  const auto& split = *tree.asSplit();
  SavedPane out;
  out.axis = split.axis;
  out.fractions = split.fractions;
  out.children.reserve(split.children.size());
  for (const auto& child : split.children) out.children.push_back(fromTree(child));
  return out;
}

std::vector<SavedPane> SavedPane::stack() const {
  if (!tabs.empty()) return tabs;
  return {*this};
}

std::vector<SavedPane> SavedWindow::shellPanes() const {
  std::vector<SavedPane> out;
  for (const auto& tab : tabs) {
    auto tree = tab.root.tree();
    if (!tree) continue;
    for (const auto& leaf : tree->leaves())
      for (auto& pane : leaf.stack())
        if (!pane.page) out.push_back(std::move(pane));
  }
  return out;
}

bool SavedWindow::lostInRestart(const std::string& currentBoot, const std::set<std::string>& running) const {
  if (boot.empty() || currentBoot.empty() || boot == currentBoot) return false;
  const auto shells = shellPanes();
  for (const auto& pane : shells)
    if (running.contains(pane.keeper) || pane.host) return false;
  return true;
}

std::vector<std::string> SavedLayout::keepers() const {
  std::vector<std::string> out;
  for (const auto& window : windows)
    for (const auto& pane : window.shellPanes()) out.push_back(pane.keeper);
  return out;
}

SavedLayout::Separated SavedLayout::separate(const std::set<std::string>& scenes) const {
  Separated out;
  for (const auto& window : windows) {
    if (!window.scene.empty() && scenes.contains(window.scene)) out.inside.push_back(window.id);
    else out.outside.push_back(window);
  }
  return out;
}

}  // namespace norvo::layout
