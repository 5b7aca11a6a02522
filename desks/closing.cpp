// Closing panes, desks and windows: shell by shell, what this device started
// ends and what another device's keeper holds is let go, so it keeps
// running; the pages that leave are closed with it.
#include "desks/window_model.h"

#include "session/running_shells.h"

namespace norvo::desks {

using session::TerminalHandle;

// Does nothing without a session; the callers still drop the desk or pane. `end` overrides where
// the shell was started. Without it, `startedHere` decides between `close` and `detach`.
// `programsEnding` tests the same condition, so a change here must be made there too, or the
// question would name the wrong programs.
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

// An index outside the list returns before anything is ended, announced or saved. Shells and pages
// are dealt with while the desk is still in `tabs_`; it leaves the list after that.
void WindowModel::closeDesk(int index, bool end) {
  if (index < 0 || index >= static_cast<int>(tabs_.size())) return;
  // A strong reference: the desk lives until this returns, also once `tabs_` has dropped it.
  const std::shared_ptr<WindowTab> desk = tabs_[static_cast<std::size_t>(index)];
  for (const auto& [id, handle] : desk->handles())
    if (handle) endOrLetGo(*handle, end);
  closePagesOf(*desk);
  tabs_.erase(tabs_.begin() + index);
  watchDesks();
  notify();
  // The index keeps its number unless it now lies past the last desk. With three desks and 2
  // selected, two remain after a close and min(2, 1) gives 1. With none left, the inner max turns
  // -1 into 0.
  setSelected(std::min(selected_, std::max(static_cast<int>(tabs_.size()) - 1, 0)));
  app_.scheduleSave();
}

// Three outcomes: the whole desk closes when no other shell would remain, a stacked pane leaves
// its stack with the splits untouched, and a pane with a place of its own is cut out of the tree.
// A pane that no desk holds changes nothing.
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
  // Pages do not count: a desk with one shell and two pages goes as a whole when that shell
  // closes. Closing one of those pages leaves the desk, since the shell is still there.
  const bool otherShells =
      std::any_of(panes.begin(), panes.end(), [&](const PaneID& p) { return p.isTerminal() && p != pane; });
  if (!otherShells) return closeDesk(index, end);

  // The call itself takes a stacked pane out, so only a pane that was not stacked needs the tree
  // work below.
  if (tab.takeOutOfStack(pane).kind == TabModel::TakeOut::Kind::kNotStacked) {
    // No tree is left when the pane was all there was in it; the desk then closes instead.
    auto without = tab.treeWithout(pane);
    if (!without) return closeDesk(index, end);
    // Read before the new tree goes in. The focus moves to the neighbour that `treeWithout` chose
    // only when the closing pane had it; otherwise it is left where the user put it.
    const bool focused = tab.focus() == pane;
    tab.setTree(std::move(without->tree));
    tab.setTabName(pane, std::nullopt);
    if (focused) tab.focus(without->focus);
  }

  if (pane.isPage()) {
    if (auto it = tab.pages().find(pane.number); it != tab.pages().end()) {
      if (it->second) app_.pages().close(*it->second);
      // Goes by number and not through `it`, because closing the page may already have changed the
      // desk's map.
      tab.removePage(pane.number);
    }
  } else if (auto it = desk.handles().find(pane.number); it != desk.handles().end()) {
    if (it->second) endOrLetGo(*it->second, end);
    // Copied after the shell was ended or let go, then set back whole without this entry.
    WindowTab::Handles handles = desk.handles();
    handles.erase(pane.number);
    desk.setHandles(std::move(handles));
  }
  // The list of desks is the same as before, so there is no `watchDesks` here. The returns into
  // `closeDesk` above save there.
  app_.scheduleSave();
}

namespace {

// The name of the program in front of the shell, whose unsaved work ending
// would lose: the command's first word without its folder ("vim" of
// "/usr/bin/vim -n notes.txt"); none while the shell itself is in front.
std::optional<std::string> programOf(const TerminalHandle& handle) {
  // A reconnecting shell counts as running, so its program is still asked about. `gone` is checked
  // apart from the state, since a handle can be gone while its state still says running.
  const bool live = std::holds_alternative<TerminalHandle::Running>(handle.state()) ||
                    std::holds_alternative<TerminalHandle::Reconnecting>(handle.state());
  if (!live || handle.gone()) return std::nullopt;
  const std::string& command = handle.info().program();
  // For "/usr/bin/vim -n notes.txt" the space is at 12, which leaves "/usr/bin/vim"; the last
  // slash is at 8, so nine characters go and "vim" remains. Without a space, `find` gives npos and
  // the whole command is taken.
  std::string name = command.substr(0, command.find(' '));
  if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  // The name is looked up as it stands, a leading dash as in "-bash" included.
  if (name.empty() || session::genericShellNames().contains(name)) return std::nullopt;
  return name;
}

}  // namespace

// Names come in pane order and may repeat, one for each shell that runs the program.
std::vector<std::string> WindowModel::programsEnding(const WindowTab& desk, bool end) const {
  std::vector<std::string> programs;
  for (const PaneID& pane : desk.tab().allPanes()) {
    const TerminalHandle* handle = pane.isTerminal() ? desk.handle(pane.number) : nullptr;
    if (handle == nullptr || !(end || handle->startedHere(deviceID()))) continue;
    if (auto program = programOf(*handle)) programs.push_back(std::move(*program));
  }
  return programs;
}

std::vector<std::string> WindowModel::programsEnding(PaneID pane, bool end) const {
  for (const auto& desk : tabs_) {
    const auto panes = desk->tab().allPanes();
    if (std::find(panes.begin(), panes.end(), pane) == panes.end()) continue;
    // The desk's last shell takes the whole desk with it.
    const bool otherShells =
        std::any_of(panes.begin(), panes.end(), [&](const PaneID& p) { return p.isTerminal() && p != pane; });
    // Must follow the same rule as `closePane`, so that the question names what that call would
    // really end.
    if (!otherShells) return programsEnding(*desk, end);
    const TerminalHandle* handle = pane.isTerminal() ? desk->handle(pane.number) : nullptr;
    if (handle == nullptr || !(end || handle->startedHere(deviceID()))) return {};
    if (auto program = programOf(*handle)) return {std::move(*program)};
    return {};
  }
  return {};
}

// Closes at once when no program would be lost. Otherwise the answer may come later, so the
// callback holds the window weakly and the pane by its ID: `closePane` looks it up afresh and does
// nothing if it has left meanwhile.
void WindowModel::askToClosePane(PaneID pane, bool end) {
  auto programs = programsEnding(pane, end);
  if (programs.empty()) return closePane(pane, end);
  std::weak_ptr<WindowModel> self = weak_from_this();
  app_.askBeforeEnding(*this, std::move(programs), [self, pane, end] {
    if (auto window = self.lock()) window->closePane(pane, end);
  });
}

void WindowModel::askToCloseDesk(int index, bool end) {
  if (index < 0 || index >= static_cast<int>(tabs_.size())) return;
  // The index is turned into the desk itself here, as indexes may shift before the answer comes.
  askToCloseDesks({tabs_[static_cast<std::size_t>(index)]}, end);
}

// One question covers the programs of all the desks given, in their order. Null entries are
// skipped.
void WindowModel::askToCloseDesks(const std::vector<std::shared_ptr<WindowTab>>& desks, bool end) {
  std::vector<std::string> programs;
  for (const auto& desk : desks) {
    if (!desk) continue;
    auto more = programsEnding(*desk, end);
    programs.insert(programs.end(), more.begin(), more.end());
  }
  // Weak, so a question left open keeps no desk alive.
  std::vector<std::weak_ptr<WindowTab>> held(desks.begin(), desks.end());
  std::weak_ptr<WindowModel> self = weak_from_this();
  auto close = [self, held, end] {
    auto window = self.lock();
    if (!window) return;
    // Each desk by identity: one that left the window meanwhile stays as it is.
    for (const auto& weak : held)
      if (auto desk = weak.lock())
        if (const int i = window->indexOf(*desk); i >= 0) window->closeDesk(i, end);
  };
  if (programs.empty()) return close();
  app_.askBeforeEnding(*this, std::move(programs), std::move(close));
}

// Null while no desk is shown, while a page has the focus, or when `mayEnd` refuses the shell.
// `mayEnd` takes the null that a focused page leads to.
TerminalHandle* WindowModel::endShellInUse() const {
  if (!showsDesk()) return nullptr;
  const WindowTab& desk = *selectedDesk();
  const PaneID focus = desk.tab().focus();
  TerminalHandle* shell = focus.isTerminal() ? desk.handle(focus.number) : nullptr;
  return mayEnd(shell) ? shell : nullptr;
}

// Treats shells as `closeDesk` does without `end`, but tells observers once for all desks and
// schedules no save. A window without desks sends no notice, though its selection is still set to
// 0.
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

// Shells, the list of desks and the selection stay as they are, and nothing is saved.
void WindowModel::closePages() {
  for (const auto& desk : tabs_) closePagesOf(*desk);
}

}  // namespace norvo::desks
