// Opening shells in desks and panes: adopting kept shells, new shells here
// and on hosts, splits and new tabs like the front shell, consoles of saved
// hosts, and pages of a shell's ports.
#include <algorithm>

#include "desks/window_model.h"
#include "hosts/text.h"
#include "platform/app_folders.h"

namespace norvo::desks {

using session::TerminalHandle;

namespace {

std::string homeFolder() { return platform::demoFolder("home").value_or(platform::homeFolder()); }

bool hostNameCharacter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == ':';
}

}  // namespace

bool isKeeperID(std::string_view id) {
  return id.size() == 16 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool consoleTargetValid(const hosts::SavedHost& host) {
  switch (host.connection) {
    case hosts::HostConnection::kSsh: return true;
    case hosts::HostConnection::kTelnet: {
      // A leading "-" would reach the keeper as an option.
      const std::string_view name = hosts::trimSpacesAndTabs(host.address);
      return !name.empty() && name.front() != '-' && std::all_of(name.begin(), name.end(), hostNameCharacter);
    }
    case hosts::HostConnection::kSerial:
      return !host.serial.value_or(hosts::SerialSettings{}).problem();
  }
  return false;
}

// ---- Registering a new shell

std::shared_ptr<TerminalHandle> WindowModel::fileShell(std::optional<cv1::Destination> destination) {
  session::TerminalSession& session = *app_.session();
  auto handle = session.makeHandle(session.takeTerminalID(), std::move(destination));
  session.terminals()[handle->id()] = handle;
  return handle;
}

std::string WindowModel::hostOrigin(const cv1::Destination& destination, const std::string& given) const {
  if (!given.empty()) return given;
  auto host = app_.connect().host(destination);
  return host ? host->id.text() : std::string();
}

std::optional<session::Console> WindowModel::consoleOf(const std::string& origin) const {
  const session::TerminalSession* session = app_.session();
  if (origin.empty() || session == nullptr || !session->consoleOf) return std::nullopt;
  return session->consoleOf(origin);
}

tv1::TerminalOpen WindowModel::openFor(const TerminalHandle& handle) const {
  tv1::TerminalOpen open;
  open.set_terminal_id(handle.id());
  for (const auto& trigger : app_.session()->triggerMessages()) *open.add_triggers() = trigger;
  return open;
}

// A new shell (or console) on a host: no keeper yet, not joined.
std::shared_ptr<TerminalHandle> WindowModel::openOnHost(const cv1::Destination& destination,
                                                        const std::string& origin,
                                                        const std::vector<std::string>& argv) {
  auto handle = fileShell(destination);
  handle->setOrigin(origin);
  handle->setConsole(consoleOf(origin));
  cv1::AppToCore m;
  auto* host = m.mutable_open_host();
  *host->mutable_terminal() = openFor(*handle);
  for (const auto& word : argv) host->mutable_terminal()->add_argv(word);
  host->mutable_terminal()->set_shell_integration(app_.session()->shellIntegration());
  host->mutable_terminal()->set_origin(origin);
  *host->mutable_destination() = destination;
  app_.session()->send(m);
  return handle;
}

// A new shell (or console) here, kept in a keeper. The handle shows the home
// folder at once when no folder is asked for; the request then leaves the
// folder to the core.
std::shared_ptr<TerminalHandle> WindowModel::openHere(const std::string& folder, const std::string& origin,
                                                      const std::vector<std::string>& argv) {
  auto handle = fileShell(std::nullopt);
  handle->setOrigin(origin);
  handle->setConsole(consoleOf(origin));
  handle->setDirectory(folder.empty() ? homeFolder() : folder);
  cv1::AppToCore m;
  auto* open = m.mutable_open_local();
  *open = openFor(*handle);
  for (const auto& word : argv) open->add_argv(word);
  open->set_working_directory(folder);
  open->set_persist(true);
  open->set_shell_integration(app_.session()->shellIntegration());
  open->set_origin(origin);
  app_.session()->send(m);
  return handle;
}

void WindowModel::addDeskAround(std::shared_ptr<TerminalHandle> handle) {
  if (handle) addDesk(std::make_shared<WindowTab>(std::move(handle)), true);
}

// ---- Adopting kept shells

std::shared_ptr<TerminalHandle> WindowModel::openHostShell(const cv1::Destination& destination,
                                                           const tv1::KeptTerminal& kept, const std::string& hostBoot,
                                                           bool join) {
  if (app_.session() == nullptr) return nullptr;
  if (!kept.keeper_id().empty() && !isKeeperID(kept.keeper_id())) return nullptr;
  const std::string origin = hostOrigin(destination, kept.origin());
  const bool joins = join && !kept.keeper_id().empty();
  auto handle = fileShell(destination);
  handle->setKeeperID(kept.keeper_id());
  handle->setHostBoot(hostBoot);
  handle->setOrigin(origin);
  handle->setConsole(consoleOf(origin));
  handle->setJoined(joins);
  cv1::AppToCore m;
  auto* host = m.mutable_open_host();
  *host->mutable_terminal() = openFor(*handle);
  host->mutable_terminal()->set_adopt(kept.keeper_id());
  host->mutable_terminal()->set_shell_integration(app_.session()->shellIntegration());
  host->mutable_terminal()->set_join(joins);
  host->mutable_terminal()->set_origin(origin);
  *host->mutable_destination() = destination;
  host->set_host_boot(hostBoot);
  app_.session()->send(m);
  handle->setSavedDirectory(kept.working_directory());
  return handle;
}

std::shared_ptr<TerminalHandle> WindowModel::openLocalShell(const tv1::KeptTerminal& kept, bool join) {
  if (app_.session() == nullptr) return nullptr;
  if (!kept.keeper_id().empty() && !isKeeperID(kept.keeper_id())) return nullptr;
  auto handle = fileShell(std::nullopt);
  handle->setKeeperID(kept.keeper_id());
  handle->setJoined(join);
  cv1::AppToCore m;
  auto* open = m.mutable_open_local();
  *open = openFor(*handle);
  open->set_adopt(kept.keeper_id());
  open->set_join(join);
  app_.session()->send(m);
  handle->setSavedDirectory(kept.working_directory());
  return handle;
}

// ---- New desks

void WindowModel::newDesk(std::optional<std::string> folder) {
  if (app_.session() == nullptr) return;
  addDeskAround(openHere(folder.value_or(std::string()), "", {}));
}

void WindowModel::newDeskLikeFocused() {
  if (newDeskOnSameHost()) return;
  const WindowTab* desk = selectedDesk();
  const TerminalHandle* front = desk ? desk->focusedHandle() : nullptr;
  if (front != nullptr && !front->directory().empty()) newDesk(front->directory());
  else newDesk();
}

void WindowModel::openHostInNewDesk(const cv1::Destination& destination, std::optional<std::string> origin) {
  if (app_.session() == nullptr) return;
  // A given origin stands even when it is empty.
  const std::string found = origin ? *origin : hostOrigin(destination, "");
  addDeskAround(openOnHost(destination, found, {}));
}

// ---- Splits and new tabs

std::shared_ptr<TerminalHandle> WindowModel::openShellLike(const TerminalHandle& handle) {
  if (app_.session() == nullptr) return nullptr;
  if (const auto& destination = handle.destination())
    return openOnHost(*destination, hostOrigin(*destination, handle.origin()), {});
  return openHere(handle.directory(), "", {});
}

void WindowModel::split(SplitAxis axis) {
  if (!showsDesk()) return;
  WindowTab& desk = *selectedDesk();
  const TerminalHandle* front = desk.focusedHandle();
  if (front == nullptr) return;
  auto handle = openShellLike(*front);
  if (!handle) return;
  const PaneID added = PaneID::terminal(handle->id());
  WindowTab::Handles handles = desk.handles();
  handles[handle->id()] = handle;
  desk.setHandles(std::move(handles));
  TabModel& tab = desk.tab();
  const PaneID at = tab.place(tab.focus()).value_or(tab.focus());
  tab.setTree(tab.tree().splitting(at, added, axis, false));
  tab.focus(added);
  app_.scheduleSave();
}

void WindowModel::newTabInPane() {
  if (showsHosts_ || tabs_.empty()) return;
  WindowTab* desk = selectedDesk();
  const TerminalHandle* front = desk ? desk->focusedHandle() : nullptr;
  if (front == nullptr) return;
  auto handle = openShellLike(*front);
  if (!handle) return;
  WindowTab::Handles handles = desk->handles();
  handles[handle->id()] = handle;
  desk->setHandles(std::move(handles));
  desk->tab().addTab(PaneID::terminal(handle->id()), desk->tab().focus());
  app_.scheduleSave();
}

// ---- Consoles

std::optional<std::string> WindowModel::openConsole(const hosts::SavedHost& host) {
  const auto console = ConnectModel::consoleCommand(host);
  if (!console) return std::string(kReachedOverSSH);
  const std::string origin = host.id.text();
  session::TerminalSession* session = app_.session();
  const auto route = app_.connect().consoleRoute(host, session ? session->thisMachine() : std::string(), true);
  if (!route) {
    switch (route.error()) {
      case ConnectModel::ConsoleProblem::kNotAConsole: return std::string(kReachedOverSSH);
      case ConnectModel::ConsoleProblem::kThroughGone: return std::string(kThroughGone);
      case ConnectModel::ConsoleProblem::kMacNotInBook: return std::string(kMacNotInBook);
    }
  }
  // The address or device goes to a program as an argument: only a plain
  // host name or address, or a device path, is handed on.
  if (!consoleTargetValid(host)) return std::string(kConsoleNotValid);
  if (session == nullptr) return std::nullopt;
  std::shared_ptr<TerminalHandle> handle;
  switch (route->kind) {
    case ConnectModel::ConsoleRoute::Kind::kDirect:
      handle = session->openTelnet(route->direct.host, route->direct.port, origin);
      break;
    case ConnectModel::ConsoleRoute::Kind::kThisMac: handle = openHere("", origin, console->argv); break;
    case ConnectModel::ConsoleRoute::Kind::kHost: handle = openOnHost(route->host, origin, console->argv); break;
  }
  addDeskAround(std::move(handle));
  return std::nullopt;
}

// ---- Pages of a shell's ports

std::shared_ptr<WebPage> WindowModel::openPage(std::uint32_t port, const std::string& path,
                                               const TerminalHandle& shell, WindowTab& desk, bool focus, bool asTab) {
  TabModel& tab = desk.tab();
  if (auto page = tab.portPage(port, destinationKey(shell.destination()))) {
    page->setPath(path.empty() ? "/" : path);
    page->load();
    if (focus) tab.show(PaneID::page(page->id()));
    app_.scheduleSave();
    return page;
  }
  auto page = app_.pages().openPort(shell.destination(), port, path, hosts::Uuid::random().text());
  tab.setPage(page);
  const PaneID added = PaneID::page(page->id());
  const PaneID own = PaneID::terminal(shell.id());
  std::optional<PaneID> at;
  if (tab.tree().contains(own)) at = own;
  else if (auto placed = tab.place(own); placed && tab.stacks().contains(*placed)) at = placed;
  if (at) {
    if (asTab) {
      const PaneID before = tab.focus();
      tab.addTab(added, *at);
      if (!focus) tab.show(before);
    } else {
      tab.setTree(tab.tree().splitting(*at, added, SplitAxis::kHorizontal, false));
      if (focus) tab.focus(added);
    }
  }
  app_.scheduleSave();
  return page;
}

void WindowModel::openLocation() {
  if (!showsDesk()) return;
  WindowTab& desk = *selectedDesk();
  const PaneID focus = desk.tab().focus();
  if (focus.isPage()) {
    if (auto it = desk.tab().pages().find(focus.number); it != desk.tab().pages().end() && it->second) {
      it->second->setWantsAddress(true);
      return;
    }
  }
  openPageBeside(std::nullopt, focus, desk.focusedHandle(), desk);
}

}  // namespace norvo::desks
