// Reopening kept shells and ended desks: a pane keeps its place while the
// shell behind it is joined again, watched, or started afresh; which desks
// have ended and which shells the user may end by hand.
#include "desks/window_model.h"

namespace norvo::desks {

using session::TerminalHandle;

namespace {

// The length of the UTF-8 sequence `lead` starts; 0 for a byte that cannot start one.
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

bool ended(const TerminalHandle& handle) {
  return handle.gone().has_value() || std::holds_alternative<TerminalHandle::Exited>(handle.state());
}

}  // namespace

std::string withoutControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t n = sequenceLength(lead);
    for (std::size_t k = 1; k < n; ++k)
      if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) n = 0;
    if (n == 0) {  // not UTF-8: a lone byte could read as a C1 control
      ++i;
      continue;
    }
    const bool c0 = n == 1 && (lead < 0x20 || lead == 0x7f);
    const bool c1 = n == 2 && lead == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0;
    if (!c0 && !c1) out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

bool WindowModel::mayEnd(const TerminalHandle* handle, std::string_view deviceID) {
  return handle != nullptr && !handle->startedHere(deviceID) && !handle->joined() && !ended(*handle);
}

bool WindowModel::mayEnd(const TerminalHandle* handle) const { return mayEnd(handle, deviceID()); }

std::string WindowModel::deviceID() const {
  session::TerminalSession* session = app_.session();
  return session ? session->deviceID() : std::string();
}

std::vector<std::shared_ptr<WindowTab>> WindowModel::endedDesks() const {
  std::vector<std::shared_ptr<WindowTab>> out;
  for (const auto& desk : tabs_) {
    const auto& handles = desk->handles();
    if (!handles.empty() &&
        std::all_of(handles.begin(), handles.end(), [](const auto& entry) { return ended(*entry.second); }))
      out.push_back(desk);
  }
  return out;
}

void WindowModel::replaceShell(
    std::uint64_t terminalID,
    const std::function<std::shared_ptr<TerminalHandle>(const std::shared_ptr<TerminalHandle>&)>& open) {
  for (const auto& desk : tabs_) {
    auto it = desk->handles().find(terminalID);
    if (it == desk->handles().end()) continue;
    const std::shared_ptr<TerminalHandle> old = it->second;
    auto added = old ? open(old) : nullptr;
    if (!added) return;
    WindowTab::Handles handles = desk->handles();
    handles.erase(terminalID);
    handles[added->id()] = added;
    desk->setHandles(std::move(handles));
    TabModel& tab = desk->tab();
    const bool focused = tab.focus() == PaneID::terminal(terminalID);
    tab.replacePane(PaneID::terminal(terminalID), PaneID::terminal(added->id()));
    if (focused) tab.focus(PaneID::terminal(added->id()));
    app_.scheduleSave();
    return;
  }
}

void WindowModel::rejoin(std::uint64_t terminalID, bool joining) {
  session::TerminalSession* session = app_.session();
  if (session == nullptr) return;
  replaceShell(terminalID, [&](const std::shared_ptr<TerminalHandle>& old) -> std::shared_ptr<TerminalHandle> {
    // The keeper id may come from the saved layout or another device's
    // arrangement: only one a keeper could have made is adopted.
    if (!old->keeperID().empty() && !isKeeperID(old->keeperID())) return nullptr;
    return session->reopen(old, joining);
  });
}

void WindowModel::reopen(std::uint64_t terminalID) {
  replaceShell(terminalID, [this](const std::shared_ptr<TerminalHandle>& old) { return startAgain(old); });
}

std::shared_ptr<TerminalHandle> WindowModel::startAgain(const std::shared_ptr<TerminalHandle>& old) {
  session::TerminalSession* session = app_.session();
  if (session == nullptr || !old || !old->destination()) return nullptr;
  const std::string folder = !old->savedDirectory().empty() ? old->savedDirectory() : old->directory();
  const cv1::Destination destination = *old->destination();
  auto handle = fileShell(destination);
  const std::string origin = hostOrigin(destination, old->origin());
  handle->setOrigin(origin);
  handle->setConsole(consoleOf(origin));
  cv1::AppToCore m;
  auto* host = m.mutable_open_host();
  *host->mutable_terminal() = openFor(*handle);
  host->mutable_terminal()->set_working_directory(folder);
  host->mutable_terminal()->set_shell_integration(session->shellIntegration());
  host->mutable_terminal()->set_origin(origin);
  *host->mutable_destination() = destination;
  session->send(m);
  // The remembered command waits on the prompt for the user's Return: it
  // may come from another device's layout, so it must not run by itself.
  session->typeWhenReady(withoutControls(old->savedResume()), handle);
  session->close(*old);
  return handle;
}

bool WindowModel::newDeskOnSameHost() {
  const WindowTab* desk = selectedDesk();
  const TerminalHandle* shell = desk ? desk->focusedHandle() : nullptr;
  if (shell == nullptr || !shell->destination()) return false;
  openHostInNewDesk(*shell->destination(),
                    shell->origin().empty() ? std::nullopt : std::optional<std::string>(shell->origin()));
  return true;
}

void WindowModel::forgetKeyAndReconnect(std::uint64_t terminalID) {
  session::TerminalSession* session = app_.session();
  if (session == nullptr) return;
  for (const auto& desk : tabs_) {
    const TerminalHandle* shell = desk->handle(terminalID);
    if (shell == nullptr) continue;
    if (!shell->hostKeyChanged()) return;
    session->forgetHostKey(shell->hostKeyChanged()->host(), "", 0);
    rejoin(terminalID, false);
    return;
  }
}

}  // namespace norvo::desks
