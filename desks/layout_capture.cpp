#include "desks/layout_capture.h"

#include <algorithm>
#include <unordered_map>

namespace norvo::desks {

using layout::SavedDestination;
using layout::SavedPane;
using layout::SavedTab;
using layout::SavedWindow;

std::optional<SavedPane> savedPaneOfTerminal(const session::TerminalHandle& handle) {
  if (handle.keeperID().empty()) return std::nullopt;
  const auto& destination = handle.destination();
  if (destination && !destination->keeper()) return std::nullopt;
  SavedPane pane;
  pane.keeper = handle.keeperID();
  pane.directory = !handle.directory().empty()       ? handle.directory()
                   : !handle.info().directory().empty() ? handle.info().directory()
                                                        : handle.savedDirectory();
  pane.resume = !handle.info().resume().empty() ? handle.info().resume() : handle.savedResume();
  pane.watching = handle.heldElsewhere();
  if (destination) {
    pane.host = savedDestination(*destination);
    pane.hostBoot = handle.hostBoot();
    pane.hostHome = handle.hostHome();
    pane.origin = handle.origin();
  }
  return pane;
}

std::optional<SavedPane> savedPaneOfPane(PaneID pane, const WindowTab& desk) {
  // Pages come back through the page registry, which does not keep them yet.
  if (!pane.isTerminal()) return std::nullopt;
  const session::TerminalHandle* handle = desk.handle(pane.number);
  if (handle == nullptr) return std::nullopt;
  auto saved = savedPaneOfTerminal(*handle);
  if (!saved) return std::nullopt;
  const auto& names = desk.tab().tabNames();
  if (auto it = names.find(pane); it != names.end()) saved->tabName = it->second;
  return saved;
}

std::optional<SavedPane> savedPaneOfPlace(PaneID place, const WindowTab& desk) {
  std::vector<SavedPane> kept;
  std::int64_t selected = 0;
  for (PaneID member : desk.tab().stack(place)) {
    auto saved = savedPaneOfPane(member, desk);
    if (!saved) continue;
    if (member == place) selected = static_cast<std::int64_t>(kept.size());
    kept.push_back(std::move(*saved));
  }
  if (kept.empty()) return std::nullopt;
  if (kept.size() == 1) return std::move(kept.front());
  SavedPane stack;
  stack.tabs = std::move(kept);
  stack.selected = selected;
  return stack;
}

std::optional<SavedTab> savedTabOfDesk(const WindowTab& desk) {
  const TabModel& tab = desk.tab();
  auto tree = tab.tree().compactMap([&](const PaneID& place) { return savedPaneOfPlace(place, desk); });
  if (!tree) return std::nullopt;
  SavedTab saved;
  saved.root = SavedPane::fromTree(*tree);
  saved.name = tab.name();
  if (tab.focus().isTerminal()) {
    if (const auto* handle = desk.handle(tab.focus().number)) saved.focus = handle->keeperID();
  }
  return saved;
}

std::optional<SavedWindow> savedWindow(const WindowModel& window) {
  SavedWindow saved;
  saved.id = window.id();
  const int selected = window.selected();
  std::int64_t selectedSaved = 0;
  for (std::size_t i = 0; i < window.tabs().size(); ++i) {
    auto tab = savedTabOfDesk(*window.tabs()[i]);
    if (!tab) continue;
    // The selected desk is saved as its place among the kept desks, so
    // desks left out before it do not move the selection.
    if (static_cast<int>(i) <= selected) selectedSaved = static_cast<std::int64_t>(saved.tabs.size());
    saved.tabs.push_back(std::move(*tab));
  }
  if (saved.tabs.empty()) return std::nullopt;
  saved.selected = std::min<std::int64_t>(selectedSaved, static_cast<std::int64_t>(saved.tabs.size()) - 1);
  return saved;
}

SavedDestination savedDestination(const cv1::Destination& destination) {
  SavedDestination saved;
  saved.host = destination.host();
  saved.user = destination.user();
  saved.port = destination.port();
  saved.jump = destination.jump();
  saved.forwardAgent = destination.forward_agent();
  return saved;
}

cv1::Destination coreDestination(const SavedDestination& saved) {
  cv1::Destination d;
  d.set_host(saved.host);
  d.set_user(saved.user);
  d.set_port(saved.port > 0 && saved.port <= 65535 ? static_cast<std::uint32_t>(saved.port) : 0);
  d.set_jump(saved.jump);
  d.set_forward_agent(saved.forwardAgent);
  d.set_keeper(true);
  d.set_this_device(false);
  return d;
}

std::shared_ptr<session::TerminalHandle> openSavedHost(const SavedPane& pane, session::TerminalSession& session) {
  if (!pane.host) return nullptr;
  cv1::Destination destination = coreDestination(*pane.host);
  const std::uint64_t id = session.takeTerminalID();
  auto handle = session.makeHandle(id, destination);
  session.terminals()[id] = handle;
  handle->setKeeperID(pane.keeper);
  handle->setHostBoot(pane.hostBoot);
  handle->setOrigin(pane.origin);
  if (!pane.origin.empty() && session.consoleOf) handle->setConsole(session.consoleOf(pane.origin));
  const bool join = pane.watching && !pane.keeper.empty();
  handle->setJoined(join);

  cv1::AppToCore m;
  auto* host = m.mutable_open_host();
  auto* open = host->mutable_terminal();
  open->set_terminal_id(id);
  open->set_adopt(pane.keeper);
  open->set_join(join);
  open->set_shell_integration(session.shellIntegration());
  for (const auto& trigger : session.triggerMessages()) *open->add_triggers() = trigger;
  open->set_origin(pane.origin);
  *host->mutable_destination() = std::move(destination);
  host->set_host_boot(pane.hostBoot);
  session.send(m);

  handle->setHostHome(pane.hostHome);
  handle->setSavedDirectory(pane.directory);
  handle->setSavedResume(pane.resume);
  return handle;
}

std::shared_ptr<WindowTab> rebuildDesk(const SavedTab& saved, const PaneOpener& open,
                                       const std::optional<layout::DeskRoom>& room) {
  auto tree = saved.root.tree();
  if (!tree) return nullptr;
  WindowTab::Handles handles;
  std::unordered_map<std::string, PaneID> panes;
  std::vector<std::pair<PaneID, std::string>> tabNames;
  for (const SavedPane& place : tree->leaves()) {
    for (const SavedPane& pane : place.stack()) {
      if (pane.page || pane.keeper.empty()) continue;
      auto handle = open(pane);
      if (!handle) continue;
      const PaneID id = PaneID::terminal(handle->id());
      panes.emplace(pane.keeper, id);
      handles[handle->id()] = std::move(handle);
      // A pane named twice keeps its first name.
      if (!pane.tabName.empty() && std::none_of(tabNames.begin(), tabNames.end(), [&](const auto& named) {
            return named.first == id;
          }))
        tabNames.emplace_back(id, pane.tabName);
    }
  }
  if (handles.empty()) return nullptr;
  auto restored = saved.restore<PaneID>(panes, [](const PaneID& p) { return p.isTerminal(); });
  if (!restored) return nullptr;
  restored = layout::DeskFit::fit(*restored, room);
  TabModel tab(std::move(restored->tree), restored->focus, {},
               TabModel::Stacks(restored->stacks.begin(), restored->stacks.end()));
  if (!restored->name.empty()) tab.setName(restored->name);
  for (auto& [pane, name] : tabNames) tab.setTabName(pane, name);
  return std::make_shared<WindowTab>(hosts::Uuid::random(), std::move(tab), std::move(handles));
}

}  // namespace norvo::desks
