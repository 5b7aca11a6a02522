// Moving panes, stacks and desks within and between windows, merging desks
// and naming pane tabs. A move takes a pane out of one desk and puts it into
// another without touching its shell or page, so shells keep running and
// pages stay loaded; the desk objects themselves travel between windows.
//
// Every operation holds its own references to the desks it is handed before
// it changes anything: taking a desk out of a window drops the window's hold,
// and the desk must live until it has a new home.
#include <algorithm>

#include "desks/window_model.h"
#include "layout/desk_fit.h"
#include "layout/restored_tab.h"

namespace norvo::desks {

namespace {

bool holds(const TabModel& tab, PaneID pane) {
  const std::vector<PaneID> panes = tab.allPanes();
  return std::find(panes.begin(), panes.end(), pane) != panes.end();
}

bool hasShell(const TabModel& tab) {
  const std::vector<PaneID> panes = tab.allPanes();
  return std::any_of(panes.begin(), panes.end(), [](const PaneID& p) { return p.isTerminal(); });
}

layout::RestoredTab<PaneID> arrangementOf(const TabModel& tab, std::string name) {
  return layout::RestoredTab<PaneID>(tab.tree(), tab.focus(),
                                     layout::RestoredTab<PaneID>::Stacks(tab.stacks().begin(), tab.stacks().end()),
                                     std::move(name));
}

// The key that groups desks by host: the first shell's SSH destination; empty
// for a shell here, a console, or no shell.
std::string hostKeyOf(const WindowTab& desk) {
  const session::TerminalHandle* first = desk.firstHandle();
  return first != nullptr && first->destination() ? destinationKey(*first->destination()) : std::string();
}

}  // namespace

std::shared_ptr<WindowTab> WindowModel::held(const WindowTab& desk) const {
  const int i = indexOf(desk);
  return i < 0 ? nullptr : tabs_[static_cast<std::size_t>(i)];
}

void WindowModel::insertDesk(std::shared_ptr<WindowTab> desk, const WindowTab* before) {
  const int at = before != nullptr ? indexOf(*before) : -1;
  const WindowTab* selectedBefore = selectedDesk();
  if (at < 0) tabs_.push_back(std::move(desk));
  else tabs_.insert(tabs_.begin() + at, std::move(desk));
  watchDesks();
  notify();
  // The selected desk keeps its selection until the caller selects another.
  if (selectedBefore != nullptr) setSelected(indexOf(*selectedBefore));
}

void WindowModel::closeIfNoShells(WindowTab& desk) {
  const int i = indexOf(desk);
  if (i >= 0 && !hasShell(desk.tab())) closeDesk(i, false);
}

void WindowModel::removeDesk(WindowTab& desk) {
  const int index = indexOf(desk);
  if (index < 0) return;
  const std::shared_ptr<WindowTab> kept = tabs_[static_cast<std::size_t>(index)];
  const WindowTab* selectedBefore = selectedDesk();
  tabs_.erase(tabs_.begin() + index);
  if (renaming_ == kept) setRenaming(nullptr);
  watchDesks();
  notify();
  const int still = selectedBefore != nullptr ? indexOf(*selectedBefore) : -1;
  setSelected(still >= 0 ? still : std::min(selected_, std::max(static_cast<int>(tabs_.size()) - 1, 0)));
  app_.scheduleSave();
}

void WindowModel::showDesk(const WindowTab& desk) {
  if (const int i = indexOf(desk); i >= 0) selectDesk(i);
}

void WindowModel::endShells(WindowTab& desk) {
  if (const int i = indexOf(desk); i >= 0) closeDesk(i, true);
}

void WindowModel::carryPane(PaneID pane, WindowTab& source, WindowTab& target) {
  if (&source == &target) return;
  if (pane.isPage()) {
    auto it = source.tab().pages().find(pane.number);
    const std::shared_ptr<WebPage> page = it == source.tab().pages().end() ? nullptr : it->second;
    source.tab().removePage(pane.number);
    target.tab().removePage(pane.number);
    if (page) target.tab().setPage(page);
    return;
  }
  WindowTab::Handles from = source.handles();
  WindowTab::Handles to = target.handles();
  auto it = from.find(pane.number);
  if (it == from.end()) {
    to.erase(pane.number);
  } else {
    to[pane.number] = it->second;
    from.erase(it);
  }
  source.setHandles(std::move(from));
  target.setHandles(std::move(to));
}

std::vector<std::shared_ptr<WindowTab>> WindowModel::mergeTargets(const WindowTab& desk) const {
  const std::string key = hostKeyOf(desk);
  std::vector<std::shared_ptr<WindowTab>> same, others;
  for (const auto& other : tabs_) {
    if (other.get() == &desk || other->firstHandle() == nullptr) continue;
    (hostKeyOf(*other) == key ? same : others).push_back(other);
  }
  same.insert(same.end(), others.begin(), others.end());
  return same;
}

void WindowModel::merge(WindowTab& source, WindowTab& target) {
  const std::shared_ptr<WindowTab> from = held(source);
  const std::shared_ptr<WindowTab> into = held(target);
  if (&source == &target || !from || !into) return;

  auto merged = arrangementOf(into->tab(), into->tab().name()).merged(arrangementOf(from->tab(), {}));
  const auto fitted = layout::DeskFit::fit(merged, deskRoom);

  // The target's own records win where an id is in both.
  WindowTab::Handles handles = into->handles();
  for (const auto& [id, handle] : from->handles()) handles.emplace(id, handle);
  into->setHandles(std::move(handles));
  TabModel& tab = into->tab();
  for (const auto& [id, page] : from->tab().pages())
    if (!tab.pages().contains(id)) tab.setPage(page);
  for (const auto& [pane, name] : from->tab().tabNames())
    if (!tab.tabNames().contains(pane)) tab.setTabName(pane, name);
  tab.setTree(fitted.tree);
  tab.setStacks(TabModel::Stacks(fitted.stacks.begin(), fitted.stacks.end()));

  removeDesk(*from);
  tab.focus(fitted.focus);
  showDesk(*into);
  setDeskRearranged(deskRearranged_ + 1);
}

void WindowModel::renamePane(PaneID pane, WindowTab& desk, std::string_view name) {
  const auto first = name.find_first_not_of(" \t");
  const std::string_view trimmed =
      first == std::string_view::npos ? std::string_view() : name.substr(first, name.find_last_not_of(" \t") - first + 1);
  desk.tab().setTabName(pane, trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed));
  app_.scheduleSave();
}

void WindowModel::moveToNewDesk(PaneID pane, WindowTab& desk) {
  if (desk.tab().allPanes().size() < 2) return;
  const int i = indexOf(desk);
  if (i < 0) return;
  const WindowTab* next = i + 1 < static_cast<int>(tabs_.size()) ? tabs_[static_cast<std::size_t>(i) + 1].get() : nullptr;
  movePaneToNewDesk(pane, desk, *this, next);
}

void WindowModel::movePane(PaneID pane, WindowTab& source, WindowModel& sourceWindow, WindowTab& target, PaneID shown,
                           MovePlacement placement) {
  const std::shared_ptr<WindowTab> from = sourceWindow.held(source);
  const std::shared_ptr<WindowTab> into = held(target);
  if (!from || !into || !holds(from->tab(), pane)) return;
  if (!placement.edge && placement.before == pane) return;
  // The anchor names the receiving place across the removal, which may
  // change the pane shown there when the pane leaves that very place.
  std::optional<PaneID> anchor;
  for (const PaneID& p : into->tab().stack(shown))
    if (p != pane) {
      anchor = p;
      break;
    }
  if (!anchor || !into->tab().place(*anchor)) return;

  std::optional<std::string> tabName;
  if (auto removed = from->tab().remove(pane)) {
    tabName = removed->tabName;
  } else {
    // The desk's last pane: the emptied desk goes, its shell moves on.
    if (from == into) return;
    if (auto it = from->tab().tabNames().find(pane); it != from->tab().tabNames().end()) tabName = it->second;
    sourceWindow.removeDesk(*from);
  }
  carryPane(pane, *from, *into);

  const PaneID at = *into->tab().place(*anchor);
  const TabModel::Placement where =
      placement.edge ? TabModel::Placement::split(at, *placement.edge) : TabModel::Placement::tab(at);
  into->tab().insert(pane, where, placement.edge ? std::nullopt : placement.before, std::move(tabName));

  if (from != into) sourceWindow.closeIfNoShells(*from);
  showDesk(*into);
  if (&sourceWindow != this) sourceWindow.app().scheduleSave();
}

void WindowModel::swapStacks(PaneID a, PaneID b, WindowTab& desk) {
  if (indexOf(desk) < 0) return;
  TabModel& tab = desk.tab();
  tab.swap(a, b);
  tab.focus(tab.focus());
  app_.scheduleSave();
}

void WindowModel::moveStack(PaneID pane, WindowTab& source, WindowModel& sourceWindow, WindowTab& target, PaneID shown,
                            MovePlacement placement) {
  const std::shared_ptr<WindowTab> from = sourceWindow.held(source);
  const std::shared_ptr<WindowTab> into = held(target);
  if (!from || !into || !from->tab().tree().contains(pane)) return;
  const std::vector<PaneID> stack = from->tab().stack(pane);
  if (from == into && std::find(stack.begin(), stack.end(), shown) != stack.end()) return;

  movePane(stack.front(), *from, sourceWindow, *into, shown, placement);
  const std::optional<PaneID> before = placement.edge ? std::nullopt : placement.before;
  for (std::size_t i = 1; i < stack.size(); ++i) {
    const auto first = into->tab().place(stack.front());
    if (!first) return;
    movePane(stack[i], *from, sourceWindow, *into, *first, MovePlacement::tab(before));
  }
  if (indexOf(*into) >= 0) into->tab().show(pane);
}

void WindowModel::movePaneToNewDesk(PaneID pane, WindowTab& source, WindowModel& sourceWindow,
                                    const WindowTab* before) {
  const std::shared_ptr<WindowTab> from = sourceWindow.held(source);
  if (!from || !holds(from->tab(), pane)) return;
  auto removed = from->tab().remove(pane);
  if (!removed) return moveDesk(*from, sourceWindow, before);

  auto desk = std::make_shared<WindowTab>(hosts::Uuid::random(), TabModel(PaneTree(pane), pane), WindowTab::Handles{});
  carryPane(pane, *from, *desk);
  if (removed->tabName) desk->tab().setTabName(pane, removed->tabName);
  insertDesk(desk, before);

  sourceWindow.closeIfNoShells(*from);
  showDesk(*desk);
  if (&sourceWindow != this) sourceWindow.app().scheduleSave();
}

void WindowModel::moveStackToNewDesk(PaneID pane, WindowTab& source, WindowModel& sourceWindow) {
  const std::shared_ptr<WindowTab> from = sourceWindow.held(source);
  if (!from || !from->tab().tree().contains(pane)) return;
  if (!from->tab().tree().isSplit()) return moveDesk(*from, sourceWindow, nullptr);

  const std::vector<PaneID> stack = from->tab().stack(pane);
  movePaneToNewDesk(stack.front(), *from, sourceWindow, nullptr);
  std::shared_ptr<WindowTab> desk;
  for (const auto& d : tabs_)
    if (holds(d->tab(), stack.front())) desk = d;
  if (!desk) return;
  for (std::size_t i = 1; i < stack.size(); ++i) {
    const auto first = desk->tab().place(stack.front());
    if (!first) return;
    movePane(stack[i], *from, sourceWindow, *desk, *first, MovePlacement::tab());
  }
  if (desk->tab().place(stack.front())) desk->tab().show(pane);
}

void WindowModel::moveDesk(WindowTab& desk, WindowModel& sourceWindow, const WindowTab* before) {
  if (before == &desk) return;
  const std::shared_ptr<WindowTab> moved = sourceWindow.held(desk);
  if (!moved) return;
  sourceWindow.removeDesk(*moved);
  insertDesk(moved, before);
  showDesk(*moved);
  if (&sourceWindow != this) sourceWindow.app().scheduleSave();
}

bool WindowModel::canSwapPane(int offset) const {
  if (showsHosts_ || tabs_.empty()) return false;
  const WindowTab* desk = selectedDesk();
  if (desk == nullptr) return false;
  const auto at = desk->tab().place(desk->tab().focus());
  return at && desk->tab().leafBeside(*at, offset).has_value();
}

void WindowModel::swapPane(int offset) {
  if (!canSwapPane(offset)) return;
  WindowTab& desk = *selectedDesk();
  const PaneID at = *desk.tab().place(desk.tab().focus());
  swapStacks(at, *desk.tab().leafBeside(at, offset), desk);
}

std::optional<WindowModel::DragSource> WindowModel::sourceOf(std::string_view windowID, const hosts::Uuid& deskID) {
  WindowModel* window = windowID == id_ ? this : app_.model(windowID);
  if (window == nullptr) return std::nullopt;
  for (const auto& desk : window->tabs_)
    if (desk->id() == deskID) return DragSource{window, desk};
  return std::nullopt;
}

}  // namespace norvo::desks
