#include "desks/tab_model.h"

#include <algorithm>

namespace norvo::desks {

namespace {

std::optional<std::uint64_t> firstTerminal(const PaneTree& tree) {
  for (const PaneID& leaf : tree.leaves())
    if (leaf.isTerminal()) return leaf.number;
  return std::nullopt;
}

}  // namespace

TabModel::TabModel(PaneTree tree, PaneID focus, Pages pages, Stacks stacks)
    : tree_(std::move(tree)), focus_(focus), pages_(std::move(pages)), stacks_(std::move(stacks)) {
  focusRequests_[focus_] = 1;
  lastTerminal_ = focus_.isTerminal() ? std::optional(focus_.number) : firstTerminal(tree_);
}

TabModel::Change::~Change() {
  if (--model_.changing_ == 0 && model_.dirty_) {
    model_.dirty_ = false;
    model_.notify();
  }
}

void TabModel::changed() {
  ++revision_;
  dirty_ = true;
}

int TabModel::focusRequest(PaneID pane) const {
  auto it = focusRequests_.find(pane);
  return it == focusRequests_.end() ? 0 : it->second;
}

void TabModel::setTree(PaneTree tree) {
  if (tree == tree_) return;
  Change change(*this);
  tree_ = std::move(tree);
  changed();
}

void TabModel::setFocus(PaneID pane) {
  if (pane == focus_) return;
  Change change(*this);
  focus_ = pane;
  changed();
  afterFocusChange();
}

void TabModel::afterFocusChange() {
  if (focus_.isTerminal() && lastTerminal_ != focus_.number) {
    lastTerminal_ = focus_.number;
    changed();
  }
  if (zoomedPane_ && place(focus_) != zoomedPane_) {
    zoomedPane_.reset();
    changed();
  }
}

void TabModel::setName(std::string name) {
  if (name == name_) return;
  Change change(*this);
  name_ = std::move(name);
  changed();
}

void TabModel::setStacks(Stacks stacks) {
  if (stacks == stacks_) return;
  Change change(*this);
  stacks_ = std::move(stacks);
  changed();
}

void TabModel::setPage(std::shared_ptr<WebPage> page) {
  if (!page) return;
  auto& slot = pages_[page->id()];
  if (slot == page) return;
  Change change(*this);
  slot = std::move(page);
  changed();
}

void TabModel::removePage(std::uint64_t id) {
  Change change(*this);
  if (pages_.erase(id) > 0) changed();
}

void TabModel::setTabName(PaneID pane, std::optional<std::string> name) {
  Change change(*this);
  if (!name) {
    eraseTabName(pane);
    return;
  }
  auto [it, added] = tabNames_.try_emplace(pane, *name);
  if (added || it->second != *name) {
    it->second = std::move(*name);
    changed();
  }
}

void TabModel::storeStack(PaneID key, std::vector<PaneID> list) {
  auto [it, added] = stacks_.try_emplace(key, list);
  if (added || it->second != list) {
    it->second = std::move(list);
    changed();
  }
}

void TabModel::eraseStack(PaneID key) {
  if (stacks_.erase(key) > 0) changed();
}

void TabModel::eraseTabName(PaneID pane) {
  if (tabNames_.erase(pane) > 0) changed();
}

std::vector<PaneID> TabModel::stack(PaneID pane) const {
  auto it = stacks_.find(pane);
  return it == stacks_.end() ? std::vector<PaneID>{pane} : it->second;
}

std::optional<PaneID> TabModel::place(PaneID pane) const {
  if (tree_.contains(pane)) return pane;
  for (const auto& [key, list] : stacks_)
    if (std::find(list.begin(), list.end(), pane) != list.end()) return key;
  return std::nullopt;
}

std::vector<PaneID> TabModel::allPanes() const {
  std::vector<PaneID> out;
  for (const PaneID& leaf : tree_.leaves()) {
    auto it = stacks_.find(leaf);
    if (it == stacks_.end()) out.push_back(leaf);
    else out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

std::vector<std::uint64_t> TabModel::terminalIDs() const {
  std::vector<std::uint64_t> out;
  for (const PaneID& pane : allPanes())
    if (pane.isTerminal()) out.push_back(pane.number);
  return out;
}

std::optional<std::uint64_t> TabModel::frontTerminal() const {
  if (focus_.isTerminal()) return focus_.number;
  const std::vector<std::uint64_t> ids = terminalIDs();
  if (lastTerminal_ && std::find(ids.begin(), ids.end(), *lastTerminal_) != ids.end()) return lastTerminal_;
  if (!ids.empty()) return ids.front();
  return std::nullopt;
}

// A split always has two or more leaves, so "more than one leaf" is "a split".
bool TabModel::isZoomed() const { return zoomedPane_ && tree_.isSplit() && tree_.contains(*zoomedPane_); }

PaneTree TabModel::shownTree() const { return isZoomed() ? PaneTree(*zoomedPane_) : tree_; }

std::optional<PaneID> TabModel::leafBeside(PaneID pane, int offset) const {
  const std::vector<PaneID> leaves = tree_.leaves();
  auto it = std::find(leaves.begin(), leaves.end(), pane);
  if (it == leaves.end()) return std::nullopt;
  const auto at = (it - leaves.begin()) + offset;
  if (at < 0 || at >= static_cast<std::ptrdiff_t>(leaves.size())) return std::nullopt;
  return leaves[static_cast<std::size_t>(at)];
}

std::optional<TabModel::Without> TabModel::treeWithout(PaneID pane) const {
  auto rest = tree_.removing(pane);
  if (!rest) return std::nullopt;
  bool shells = false;
  for (const PaneID& leaf : rest->leaves())
    for (const PaneID& p : stack(leaf)) shells = shells || p.isTerminal();
  if (!shells) return std::nullopt;
  auto next = tree_.neighbour(pane);
  if (!next) return std::nullopt;
  return Without{std::move(*rest), *next};
}

std::shared_ptr<WebPage> TabModel::portPage(std::uint32_t port, const std::string& key) const {
  for (const auto& [id, page] : pages_)
    if (page && !page->isWeb() && page->port() == port && destinationKey(page->destination()) == key) return page;
  return nullptr;
}

void TabModel::focus(PaneID pane) {
  Change change(*this);
  if (pane != focus_) {
    focus_ = pane;
    changed();
  }
  ++focusRequests_[pane];
  changed();
  afterFocusChange();
}

void TabModel::toggleZoom() {
  Change change(*this);
  if (isZoomed()) {
    zoomedPane_.reset();
    changed();
  } else if (tree_.isSplit()) {
    if (auto at = place(focus_)) {
      zoomedPane_ = at;
      changed();
    }
  }
  focus(focus_);
}

void TabModel::replaceLeaf(PaneID old, PaneID added) {
  Change change(*this);
  setTree(tree_.replacing(old, added));
  if (zoomedPane_ == old) {
    zoomedPane_ = added;
    changed();
  }
}

void TabModel::insert(PaneID added, Placement placement, std::optional<PaneID> before,
                      std::optional<std::string> tabName) {
  const PaneID target = placement.target;
  if (!tree_.contains(target)) return;
  Change change(*this);
  if (placement.edge) {
    const PaneEdge edge = *placement.edge;
    const bool across = edge == PaneEdge::kLeft || edge == PaneEdge::kRight;
    const bool first = edge == PaneEdge::kLeft || edge == PaneEdge::kTop;
    setTree(tree_.splitting(target, added, across ? SplitAxis::kHorizontal : SplitAxis::kVertical, first));
  } else {
    std::vector<PaneID> list = stack(target);
    auto at = before ? std::find(list.begin(), list.end(), *before) : list.end();
    list.insert(at, added);
    eraseStack(target);
    storeStack(added, std::move(list));
    replaceLeaf(target, added);
  }
  if (tabName) setTabName(added, std::move(tabName));
  focus(added);
}

void TabModel::addTab(PaneID added, PaneID shown) {
  Change change(*this);
  std::vector<PaneID> list = stack(shown);
  auto at = std::find(list.begin(), list.end(), shown);
  list.insert(at == list.end() ? at : at + 1, added);
  eraseStack(shown);
  storeStack(added, std::move(list));
  replaceLeaf(shown, added);
  focus(added);
}

void TabModel::show(PaneID pane) {
  const auto at = place(pane);
  if (!at) return;
  Change change(*this);
  if (*at != pane) {
    auto it = stacks_.find(*at);
    if (it != stacks_.end()) {
      std::vector<PaneID> list = std::move(it->second);
      stacks_.erase(it);
      storeStack(pane, std::move(list));
      replaceLeaf(*at, pane);
    }
  }
  focus(pane);
}

void TabModel::cycleTab(int offset) {
  const std::vector<PaneID> list = stack(focus_);
  const auto n = static_cast<std::ptrdiff_t>(list.size());
  if (n < 2) return;
  auto it = std::find(list.begin(), list.end(), focus_);
  if (it == list.end()) return;
  const std::ptrdiff_t at = (((it - list.begin()) + offset) % n + n) % n;
  show(list[static_cast<std::size_t>(at)]);
}

TabModel::TakeOut TabModel::takeOutOfStack(PaneID pane) {
  const auto at = place(pane);
  if (!at) return {};
  auto it = stacks_.find(*at);
  if (it == stacks_.end()) return {};
  std::vector<PaneID> list = it->second;
  auto member = std::find(list.begin(), list.end(), pane);
  if (member == list.end()) return {};

  Change change(*this);
  const auto index = static_cast<std::size_t>(member - list.begin());
  list.erase(member);
  eraseTabName(pane);
  eraseStack(*at);
  const bool wasShown = pane == *at;
  const PaneID nowShown = !wasShown ? *at : index < list.size() ? list[index] : list.back();
  if (list.size() >= 2) storeStack(nowShown, std::move(list));
  if (!wasShown) return {TakeOut::Kind::kShownUnchanged, std::nullopt};
  replaceLeaf(pane, nowShown);
  if (focus_ == pane) focus(nowShown);
  return {TakeOut::Kind::kShownChanged, nowShown};
}

std::optional<TabModel::Removed> TabModel::remove(PaneID pane) {
  const std::vector<PaneID> panes = allPanes();
  if (std::find(panes.begin(), panes.end(), pane) == panes.end()) return std::nullopt;
  Removed removed;
  if (auto it = tabNames_.find(pane); it != tabNames_.end()) removed.tabName = it->second;

  Change change(*this);
  if (takeOutOfStack(pane).kind == TakeOut::Kind::kNotStacked) {
    auto rest = tree_.removing(pane);
    if (!rest) return std::nullopt;
    const auto next = tree_.neighbour(pane);
    setTree(std::move(*rest));
    if (focus_ == pane && next) focus(*next);
  }
  eraseTabName(pane);
  return removed;
}

void TabModel::swap(PaneID a, PaneID b) {
  if (a == b || !tree_.contains(a) || !tree_.contains(b)) return;
  Change change(*this);
  setTree(tree_.map([&](const PaneID& p) { return p == a ? b : p == b ? a : p; }));
}

void TabModel::replacePane(PaneID old, PaneID added) {
  Change change(*this);
  if (tree_.contains(old)) {
    replaceLeaf(old, added);
    if (auto it = stacks_.find(old); it != stacks_.end()) {
      std::vector<PaneID> list = std::move(it->second);
      stacks_.erase(it);
      std::replace(list.begin(), list.end(), old, added);
      storeStack(added, std::move(list));
    }
  } else if (auto at = place(old)) {
    if (auto it = stacks_.find(*at); it != stacks_.end()) {
      std::replace(it->second.begin(), it->second.end(), old, added);
      changed();
    }
  }
  if (auto it = tabNames_.find(old); it != tabNames_.end()) {
    std::string name = std::move(it->second);
    tabNames_.erase(it);
    tabNames_[added] = std::move(name);
    changed();
  }
}

}  // namespace norvo::desks
