/*
 * Gives the rest of a window's code the shared services held in MacContext and ties session events
 * to its records. The hook list and the dialog names are built afresh on each call, while
 * followHostKeys installs handlers that keep a raw pointer to the context and run later. The
 * context must therefore stay at one address and outlive whatever can still call them. openPort
 * stands apart: it picks between a forward and a plain local URL from the kind of terminal it is
 * given.
 */
#include "app/windows/window_context.h"

#include "connect/destination_text.h"
#include "connect/question_route.h"
#include "platform/app_folders.h"

namespace norvo::app_windows {

::norvo::connect::DialogNames MacContext::dialogNames() const {
  const MacContext* self = this;
  // The device name is read now and is empty without a session. The sync state is asked for at
  // each call of the lambda, so a sync set or cleared later still counts.
  return {NORVO_APP_DISPLAY_NAME, platform::homeFolder(), session ? session->deviceName().name() : std::string(),
          [self] { return self->sync != nullptr && self->sync->syncing(); }};
}

base::Hooks MacContext::hooks() const {
  base::Hooks out = {base::hookOf("settings", settings),
                     base::hookOf("sync", sync),
                     base::hookOf("teams", teams),
                     base::hookOf("syncEnabled", syncEnabled),
                     base::hookOf("snippets", snippets),
                     base::hookOf("history", history),
                     base::hookOf("keysPush", keysPush),
                     base::hookOf("questions", questions),
                     base::hookOf("pageAgents", pageAgents),
                     base::hookOf("connectTo", connectTo),
                     base::hookOf("openRunning", openRunning),
                     base::hookOf("openConsole", openConsole),
                     base::hookOf("reconnectRunning", reconnectRunning),
                     base::hookOf("openDesk", openDesk),
                     base::hookOf("openKept", openKept),
                     base::hookOf("place", place),
                     base::hookOf("show", show),
                     base::hookOf("openURL", openURL),
                     base::hookOf("openSettings", openSettings),
                     base::hookOf("paneInUse", paneInUse),
                     base::hookOf("showPane", showPane)};
  // pageAgents may be null, and then adds an empty list here. Its own entry above is listed either
  // way.
  for (base::Hooks part : {base::prefixed("connect", connect.hooks()), base::prefixed("pages", pages.hooks()),
                           base::prefixed("running", running.hooks()),
                           pageAgents ? base::prefixed("pageAgents", pageAgents->hooks()) : base::Hooks{}})
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Needs session to be set, as it is dereferenced unchecked. Assigning the handlers replaces those
// set before.
void MacContext::followHostKeys() {
  MacContext* self = this;
  session->onHostKeyChanged = [self](const cv1::HostKeyChanged& changed, session::TerminalHandle* handle) {
    // Stays empty when there is no terminal or it has no destination; the refusal is recorded all
    // the same.
    std::string destination;
    if (handle != nullptr && handle->destination()) destination = ::norvo::connect::destinationKey(*handle->destination());
    self->records.recordRefused(changed, std::move(destination), std::chrono::system_clock::now());
  };
  session->onHostKeyForgotten = [self](const std::string& host) { self->records.forgetRefused(host); };
  // A report without an error is a placement: the key is on the host, on
  // the saved host behind the terminal when there is one.
  session->onDeviceKeyInstalled = [self](const cv1::DeviceKeyInstalled& installed, session::TerminalHandle* handle) {
    if (!installed.error().empty())
      return self->records.setInstallFailure(::norvo::connect::InstallFailure{installed.host(), installed.error()});
    // Read when the report arrives, not when the handler is set. With no identity there is no key
    // to file the placement under, so nothing is recorded.
    const auto& identity = self->session->identity();
    if (!identity) return;
    std::optional<hosts::Uuid> hostID;
    if (handle != nullptr && handle->destination())
      if (auto host = self->connect.host(*handle->destination())) hostID = host->id;
    self->records.recordPlacement(identity->publicKeyBase64(), identity->retired(), installed.host(), hostID,
                                  std::chrono::system_clock::now());
  };
}

void MacContext::openPort(std::uint32_t port, const std::string& process, const session::TerminalHandle& handle,
                          QWidget* window) {
  if (const auto& destination = handle.destination()) {
    // A copy, so that clearing keeper leaves the terminal's own destination as it was.
    cv1::Destination plain = *destination;
    plain.set_keeper(false);
    (void)forwards.start(plain, static_cast<int>(port), 0, process, std::nullopt);
    show(desks::SidebarDestination::kForwarding, window);
    return;
  }
  // A telnet link's port is on its far host, which no address here reaches.
  if (handle.telnet()) return;
  openURL("http://localhost:" + std::to_string(port));
}

}  // namespace norvo::app_windows
