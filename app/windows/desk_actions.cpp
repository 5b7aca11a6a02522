/*
 * Starts or joins local shells by filing a handle with the session and then sending the core a
 * request that carries the handle's ID; desk and pane commands are passed on to the window model.
 * A new shell and a joined one go out as the same open message, and the fields set in it tell them
 * apart.
 */
#include "app/windows/desk_actions.h"

#include <algorithm>

namespace norvo::app_windows {

using desks::PaneID;
using desks::WindowModel;
using desks::WindowTab;
using session::TerminalHandle;
using session::TerminalSession;

namespace {

// Both callers file the handle before they send, so it can be looked up by its ID from the moment
// the core is asked.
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

// The keeper and the watching flag go on the handle as well as into the message. Folder,
// persistence and shell integration stay unset here.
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
  // An empty folder becomes no folder at all, so the model is not handed an empty path.
  window.newDesk(folder.empty() ? std::nullopt : std::optional<std::string>(folder));
}

void split(WindowModel& window, layout::SplitAxis axis) { window.split(axis); }

void closePane(WindowModel& window, PaneID pane, WindowTab& desk, bool end) {
  // The window finds the pane's desk itself; a pane that left it is ignored.
  const auto panes = desk.tab().allPanes();
  if (std::find(panes.begin(), panes.end(), pane) == panes.end()) return;
  window.closePane(pane, end);
}

void windowWillClose(WindowModel& window) { window.windowWillClose(); }

}  // namespace norvo::app_windows
