/*
 * Turns saved records into pane trees and back, lists the shells they hold, and hashes them.
 * SavedPane::tree() is the base for the rest: it drops panes that stand for nothing and collapses
 * splits left with one child, shellPanes() walks its leaves and opens up their stacks, and both
 * the restart check and the list of keepers read that result. Nothing here changes a record; each
 * call returns new values.
 */
#include "layout/saved_layout.h"

namespace norvo::layout {
namespace {

// Mixes one more value into a running hash.
template <class T>
void mix(std::size_t& seed, const T& value) {
  seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T>
void mixOptional(std::size_t& seed, const std::optional<T>& value) {
  // The presence flag goes in first, so an absent value and a present default one feed the hash
  // differently.
  mix(seed, value.has_value());
  if (value) mix(seed, *value);
}

template <class T>
void mixAll(std::size_t& seed, const std::vector<T>& values) {
  // The length marks where a list ends, so the same elements divided differently between
  // neighbouring lists give a different input.
  mix(seed, values.size());
  for (const auto& v : values) mix(seed, v);
}

}  // namespace

std::size_t hashValue(const SavedDestination& d) {
  std::size_t seed = 0;
  mix(seed, d.host);
  mix(seed, d.user);
  mix(seed, d.port);
  mix(seed, d.jump);
  mix(seed, d.forwardAgent);
  return seed;
}

std::size_t hashValue(const SavedPage& p) {
  std::size_t seed = 0;
  mix(seed, p.id);
  mixOptional(seed, p.host);
  mix(seed, p.port);
  mix(seed, p.path);
  mixOptional(seed, p.web);
  return seed;
}

std::size_t hashValue(const SavedPane& p) {
  std::size_t seed = 0;
  for (const std::string* text : {&p.keeper, &p.hostBoot, &p.hostHome, &p.origin, &p.directory, &p.resume, &p.tabName})
    mix(seed, *text);
  mixOptional(seed, p.host);
  mixOptional(seed, p.axis);
  // Recurses through the std::hash specialisation for SavedPane, which calls this function again;
  // `tabs` does the same below.
  mixAll(seed, p.children);
  // Shares that compare equal hash equal: 0.0 and -0.0 alike.
  mix(seed, p.fractions.size());
  for (double f : p.fractions) mix(seed, f == 0 ? 0.0 : f);
  mixOptional(seed, p.page);
  mix(seed, p.watching);
  mixAll(seed, p.tabs);
  mix(seed, p.selected);
  return seed;
}

std::optional<PaneTree<SavedPane>> SavedPane::tree() const {
  if (axis && !children.empty()) {
    std::vector<PaneTree<SavedPane>> kept;
    std::vector<double> shares;
    // Compared with all the children, before any is dropped, so that index i still pairs a child
    // with its own share. With shares 0.2, 0.3 and 0.5 and an empty middle child, 0.2 and 0.5
    // remain and are normalised to about 0.286 and 0.714.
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
  // The leaf is a copy of the whole record, so a stack stays one leaf with its tabs inside. A
  // record with an axis but no children also ends up at this test.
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
    // stack() returns its panes by value, so moving them out leaves the saved records untouched.
    for (const auto& leaf : tree->leaves())
      for (auto& pane : leaf.stack())
        if (!pane.page) out.push_back(std::move(pane));
  }
  return out;
}

bool SavedWindow::lostInRestart(const std::string& currentBoot, const std::set<std::string>& running) const {
  // A restart can be told only when both boot identifiers are known and differ.
  if (boot.empty() || currentBoot.empty() || boot == currentBoot) return false;
  const auto shells = shellPanes();
  // One shell that is still running, or that has a remote host, is enough to say the window was
  // not lost.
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
    // A window without a scene goes outside whatever the set holds. Both lists keep the order of
    // the windows.
    if (!window.scene.empty() && scenes.contains(window.scene)) out.inside.push_back(window.id);
    else out.outside.push_back(window);
  }
  return out;
}

}  // namespace norvo::layout
