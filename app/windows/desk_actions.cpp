#include "app/windows/desk_actions.h"

#include <algorithm>

namespace norvo::app_windows {

using desks::PaneID;
using desks::WindowModel;
using desks::WindowTab;
using session::TerminalHandle;
using session::TerminalSession;

namespace {

std::shared_ptr<TerminalHandle> fileLocal(TerminalSession& session) {
  const std::uint64_t id = session.takeTerminalID();
  auto handle = session.makeHandle(id, std::nullopt);
  session.terminals()[id] = handle;
  return handle;
}

void openLocal(TerminalSession& session, const tv1::TerminalOpen& open) {
  cv1::AppToCore m;
  *m.mutable_open_local() = open;
  session.send(m);
}

// Ends the shell when this device started it, or when asked to; else lets it go.
void release(TerminalSession& session, const TerminalHandle& handle, bool end) {
  if (end || handle.startedHere(session.deviceID())) session.close(handle);
  else session.detach(handle);
}

}  // namespace

std::shared_ptr<TerminalHandle> openLocalShell(TerminalSession& session, const std::string& folder) {
  auto handle = fileLocal(session);
  tv1::TerminalOpen open;
  open.set_terminal_id(handle->id());
  open.set_working_directory(folder);
  open.set_persist(true);
  open.set_shell_integration(session.shellIntegration());
  for (const auto& trigger : session.triggerMessages()) *open.add_triggers() = trigger;
  openLocal(session, open);
  return handle;
}

std::shared_ptr<TerminalHandle> joinLocalShell(TerminalSession& session, const std::string& keeper, bool watching) {
  auto handle = fileLocal(session);
  handle->setKeeperID(keeper);
  handle->setJoined(watching);
  tv1::TerminalOpen open;
  open.set_terminal_id(handle->id());
  open.set_adopt(keeper);
  open.set_join(watching);
  for (const auto& trigger : session.triggerMessages()) *open.add_triggers() = trigger;
  openLocal(session, open);
  return handle;
}

void newDesk(WindowModel& window, const std::string& folder) {
  auto* session = window.app().session();
  if (session == nullptr) return;
  window.addDesk(std::make_shared<WindowTab>(openLocalShell(*session, folder)), true);
  window.setShowsHosts(false);
}

void split(WindowModel& window, layout::SplitAxis axis) {
  auto* session = window.app().session();
  WindowTab* desk = window.selectedDesk();
  if (session == nullptr || desk == nullptr || !window.showsDesk()) return;
  auto handle = openLocalShell(*session, "");
  auto handles = desk->handles();
  handles[handle->id()] = handle;
  desk->setHandles(std::move(handles));
  const auto edge = axis == layout::SplitAxis::kHorizontal ? desks::PaneEdge::kRight : desks::PaneEdge::kBottom;
  const PaneID added = PaneID::terminal(handle->id());
  desk->tab().insert(added, desks::TabModel::Placement::split(desk->tab().focus(), edge));
  desk->tab().focus(added);
  window.app().scheduleSave();
}

void closePane(WindowModel& window, PaneID pane, WindowTab& desk, bool end) {
  auto* session = window.app().session();
  const auto& tabs = window.tabs();
  auto it = std::find_if(tabs.begin(), tabs.end(), [&](const auto& d) { return d.get() == &desk; });
  if (it == tabs.end()) return;
  const auto all = desk.tab().allPanes();
  if (std::find(all.begin(), all.end(), pane) == all.end()) return;
  if (all.size() == 1) return closeDesk(window, static_cast<int>(it - tabs.begin()), end);
  auto handles = desk.handles();
  if (auto h = handles.find(pane.number); pane.isTerminal() && h != handles.end()) {
    std::shared_ptr<TerminalHandle> handle = h->second;
    handles.erase(h);
    desk.tab().remove(pane);
    desk.setHandles(std::move(handles));
    if (session != nullptr) release(*session, *handle, end);
  } else {
    desk.tab().remove(pane);
  }
  window.app().scheduleSave();
}

void closeDesk(WindowModel& window, int index, bool end) {
  if (index < 0 || index >= static_cast<int>(window.tabs().size())) return;
  std::shared_ptr<WindowTab> desk = window.tabs()[static_cast<std::size_t>(index)];
  window.takeDesk(index);
  if (auto* session = window.app().session()) {
    for (const auto& [id, handle] : desk->handles()) release(*session, *handle, end);
  }
  window.app().scheduleSave();
}

void windowWillClose(WindowModel& window) {
  auto* session = window.app().session();
  if (session == nullptr) return;
  for (const auto& desk : window.tabs())
    for (const auto& [id, handle] : desk->handles()) release(*session, *handle, false);
}

}  // namespace norvo::app_windows
