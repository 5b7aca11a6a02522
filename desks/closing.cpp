// Closing panes, desks and windows: shell by shell, what this device started
// ends and what another device's keeper holds is let go, so it keeps
// running; the pages that leave are closed with it.
#include "desks/window_model.h"

namespace norvo::desks {

using session::TerminalHandle;

void WindowModel::endOrLetGo(TerminalHandle& handle, bool end) {
  session::TerminalSession* session = app_.session();
  if (session == nullptr) return;
  if (end || handle.startedHere(deviceID())) session->close(handle);
  else session->detach(handle);
}

void WindowModel::closePagesOf(WindowTab& desk) {
  // A copy: closing may change what the desk files.
  const TabModel::Pages pages = desk.tab().pages();
  for (const auto& [id, page] : pages)
    if (page) app_.pages().close(*page);
}

void WindowModel::closeDesk(int index, bool end) {
  if (index < 0 || index >= static_cast<int>(tabs_.size())) return;
  const std::shared_ptr<WindowTab> desk = tabs_[static_cast<std::size_t>(index)];
  for (const auto& [id, handle] : desk->handles())
    if (handle) endOrLetGo(*handle, end);
  closePagesOf(*desk);
  tabs_.erase(tabs_.begin() + index);
  watchDesks();
  notify();
  setSelected(std::min(selected_, std::max(static_cast<int>(tabs_.size()) - 1, 0)));
  app_.scheduleSave();
}

void WindowModel::closePane(PaneID pane, bool end) {
  int index = -1;
  for (std::size_t i = 0; i < tabs_.size() && index < 0; ++i) {
    const auto panes = tabs_[i]->tab().allPanes();
    if (std::find(panes.begin(), panes.end(), pane) != panes.end()) index = static_cast<int>(i);
  }
  if (index < 0) return;
  WindowTab& desk = *tabs_[static_cast<std::size_t>(index)];
  TabModel& tab = desk.tab();

  const auto panes = tab.allPanes();
  const bool otherShells =
      std::any_of(panes.begin(), panes.end(), [&](const PaneID& p) { return p.isTerminal() && p != pane; });
  if (!otherShells) return closeDesk(index, end);

  if (tab.takeOutOfStack(pane).kind == TabModel::TakeOut::Kind::kNotStacked) {
    auto without = tab.treeWithout(pane);
    if (!without) return closeDesk(index, end);
    const bool focused = tab.focus() == pane;
    tab.setTree(std::move(without->tree));
    tab.setTabName(pane, std::nullopt);
    if (focused) tab.focus(without->focus);
  }

  if (pane.isPage()) {
    if (auto it = tab.pages().find(pane.number); it != tab.pages().end()) {
      if (it->second) app_.pages().close(*it->second);
      tab.removePage(pane.number);
    }
  } else if (auto it = desk.handles().find(pane.number); it != desk.handles().end()) {
    if (it->second) endOrLetGo(*it->second, end);
    WindowTab::Handles handles = desk.handles();
    handles.erase(pane.number);
    desk.setHandles(std::move(handles));
  }
  app_.scheduleSave();
}

TerminalHandle* WindowModel::endShellInUse() const {
  if (!showsDesk()) return nullptr;
  const WindowTab& desk = *selectedDesk();
  const PaneID focus = desk.tab().focus();
  TerminalHandle* shell = focus.isTerminal() ? desk.handle(focus.number) : nullptr;
  return mayEnd(shell) ? shell : nullptr;
}

void WindowModel::windowWillClose() {
  for (const auto& desk : tabs_) {
    for (const auto& [id, handle] : desk->handles())
      if (handle) endOrLetGo(*handle, false);
    closePagesOf(*desk);
  }
  if (!tabs_.empty()) {
    tabs_.clear();
    watchDesks();
    notify();
  }
  setSelected(0);
}

void WindowModel::closePages() {
  for (const auto& desk : tabs_) closePagesOf(*desk);
}

}  // namespace norvo::desks
