// The record of the app's windows that survives a quit: each window's frame
// and desks, each desk's pane tree with its shares, the stacks of panes that
// share one place, the pages shown beside shells, and for each shell the
// keeper that holds it and the host it runs on. The same records describe a
// desk shared between devices.
//
// One pane record serves four kinds of pane, told apart by what is set: a
// split has an axis and children, a stack has tabs, a page has a page, a
// shell has a keeper. A pane with none of these stands for no pane at all.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "layout/pane_tree.h"
#include "layout/restored_tab.h"

namespace norvo::layout {

struct SavedDestination {
  std::string host;           // the host name or address
  std::string user;           // empty when none was given
  std::int64_t port = 0;      // 0 when none was given
  std::string jump;           // the jump route; empty for none
  bool forwardAgent = false;

  friend bool operator==(const SavedDestination&, const SavedDestination&) = default;
};

struct SavedPage {
  std::string id;                         // the page's identity across the layout
  std::optional<SavedDestination> host;   // absent for this device
  std::int64_t port = 0;
  std::string path;
  std::optional<std::string> web;         // a plain web address; absent for port pages

  friend bool operator==(const SavedPage&, const SavedPage&) = default;
};

struct SavedPane {
  std::string keeper;                     // shell: its keeper; empty for other panes
  std::optional<SavedDestination> host;   // shell on a remote host; absent for this device
  std::string hostBoot;
  std::string hostHome;
  std::string origin;                     // the saved host it was opened from
  std::string directory;
  std::string resume;
  std::optional<SplitAxis> axis;          // split
  std::vector<SavedPane> children;        // split
  std::vector<double> fractions;          // split
  std::optional<SavedPage> page;          // page
  bool watching = false;                  // shell joined as a watcher
  std::vector<SavedPane> tabs;            // stack, in tab order
  std::int64_t selected = 0;              // stack: index of the shown tab
  std::string tabName;                    // the pane's own name on its tab in a stack

  // The pane as a tree: a split's children that give a tree, with their
  // saved shares when there is one per child (else equal ones), normalised;
  // a split left with one child gives that child. A shell, page or stack is
  // a leaf; an empty pane gives none.
  std::optional<PaneTree<SavedPane>> tree() const;
  // The pane record of a tree; a split carries nothing but its axis,
  // children and shares.
  static SavedPane fromTree(const PaneTree<SavedPane>& tree);
  // The tabs of a stack, else the pane alone.
  std::vector<SavedPane> stack() const;
  // The name of the pane across the layout: a page's id, else the keeper.
  const std::string& identity() const { return page ? page->id : keeper; }
  // The pane as another device may see it: a terminal keeps its keeper and
  // tab name only; a stack keeps its terminal tabs (one left is that tab
  // alone); a page, a pane without keeper or a stack without terminals
  // gives none.
  std::optional<SavedPane> forSharing() const;

  friend bool operator==(const SavedPane&, const SavedPane&) = default;
};

struct SavedTab {
  SavedPane root;
  std::string focus;  // the identity of the focused pane
  std::string name;   // empty for none

  // Rebuilds the desk over the live panes the caller could make, found by
  // identity in `panes`. Stacks show their selected tab (else the first
  // found) and a stack whose focused pane was not shown shows it. None when
  // the tree gives nothing or no pane passes `counts` (the window restore
  // counts terminals only, so a desk of pages alone is not rebuilt).
  template <class Leaf>
  std::optional<RestoredTab<Leaf>> restore(const std::unordered_map<std::string, Leaf>& panes,
                                           const std::function<bool(const Leaf&)>& counts) const;

  friend bool operator==(const SavedTab&, const SavedTab&) = default;
};

struct SavedWindow {
  std::string id;
  std::vector<SavedTab> tabs;
  std::int64_t selected = 0;                 // index of the desk that was shown
  std::optional<std::vector<double>> frame;  // [left, bottom, width, height]
  std::string boot;                          // this device's boot identifier at the save
  std::string scene;

  // The shell panes of every desk in order, stacks opened up, pages left out.
  std::vector<SavedPane> shellPanes() const;
  // Whether the window's shells ended with a restart of this device, so the
  // user is asked before it is rebuilt.
  bool lostInRestart(const std::string& currentBoot, const std::set<std::string>& running) const;

  friend bool operator==(const SavedWindow&, const SavedWindow&) = default;
};

struct SavedLayout {
  std::vector<SavedWindow> windows;

  // The keeper of every shell pane of every window, in order (empty ones too).
  std::vector<std::string> keepers() const;
  // The windows whose scene is in `scenes` by id; every other window whole.
  struct Separated {
    std::vector<SavedWindow> outside;
    std::vector<std::string> inside;
  };
  Separated separate(const std::set<std::string>& scenes) const;

  friend bool operator==(const SavedLayout&, const SavedLayout&) = default;
};

// Hashes over every field, agreeing with equality.
std::size_t hashValue(const SavedDestination& d);
std::size_t hashValue(const SavedPage& p);
std::size_t hashValue(const SavedPane& p);

template <class Leaf>
std::optional<RestoredTab<Leaf>> SavedTab::restore(const std::unordered_map<std::string, Leaf>& panes,
                                                   const std::function<bool(const Leaf&)>& counts) const {
  auto saved = root.tree();
  if (!saved) return std::nullopt;
  typename RestoredTab<Leaf>::Stacks stacks;
  auto find = [&](const SavedPane& p) -> std::optional<Leaf> {
    auto it = panes.find(p.identity());
    if (it == panes.end()) return std::nullopt;
    return it->second;
  };
  auto live = saved->compactMap([&](const SavedPane& p) -> std::optional<Leaf> {
    if (p.tabs.empty()) return find(p);
    std::vector<Leaf> found;
    std::optional<Leaf> selectedPane;
    for (std::size_t k = 0; k < p.tabs.size(); ++k) {
      auto leaf = find(p.tabs[k]);
      if (!leaf) continue;
      if (static_cast<std::int64_t>(k) == p.selected) selectedPane = *leaf;
      found.push_back(std::move(*leaf));
    }
    if (found.empty()) return std::nullopt;
    Leaf shown = selectedPane ? *selectedPane : found.front();
    if (found.size() >= 2) stacks[shown] = std::move(found);
    return shown;
  });
  if (!live) return std::nullopt;

  std::vector<Leaf> all;
  for (const Leaf& leaf : live->leaves()) {
    auto it = stacks.find(leaf);
    if (it == stacks.end()) all.push_back(leaf);
    else all.insert(all.end(), it->second.begin(), it->second.end());
  }
  auto isListed = [&](const Leaf& l) { return std::find(all.begin(), all.end(), l) != all.end(); };

  auto firstCounted = std::find_if(all.begin(), all.end(), [&](const Leaf& l) { return counts(l); });
  if (firstCounted == all.end()) return std::nullopt;
  std::optional<Leaf> chosen = *firstCounted;
  if (auto it = panes.find(focus); it != panes.end() && isListed(it->second)) chosen = it->second;

  PaneTree<Leaf> tree = std::move(*live);
  RestoredTab<Leaf>::showStacked(tree, stacks, *chosen);
  return RestoredTab<Leaf>(std::move(tree), std::move(*chosen), std::move(stacks), name);
}

}  // namespace norvo::layout

template <>
struct std::hash<norvo::layout::SavedDestination> {
  std::size_t operator()(const norvo::layout::SavedDestination& d) const noexcept { return hashValue(d); }
};
template <>
struct std::hash<norvo::layout::SavedPage> {
  std::size_t operator()(const norvo::layout::SavedPage& p) const noexcept { return hashValue(p); }
};
template <>
struct std::hash<norvo::layout::SavedPane> {
  std::size_t operator()(const norvo::layout::SavedPane& p) const noexcept { return hashValue(p); }
};
