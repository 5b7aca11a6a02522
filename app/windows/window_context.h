// MacContext: the app-wide models and actions every window is handed. The
// app controller makes it once and fills its actions; windows call them with
// the window a request comes from (null: the key window, else the window
// last in front).
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "connect/app_sync.h"
#include "connect/connect_model.h"
#include "connect/host_lookup.h"
#include "connect/key_records.h"
#include "connect/trust_dialogs.h"
#include "desks/web_page.h"
#include "desks/window_parts.h"
#include "session/terminal_session.h"

namespace norvo::settings {
class TerminalSettingsStore;
}

namespace norvo::app_windows {

namespace cv1 = ::norvo::core::v1;
namespace tv1 = ::terminal::v1;

class MacContext {
 public:
  MacContext(std::shared_ptr<session::TerminalSession> session, settings::TerminalSettingsStore* settings)
      : session(std::move(session)),
        settings(settings),
        runningShells(session::RunningShells::make(this->session, ::norvo::connect::hostLookup(connect),
                                                   this->session->defaults())),
        running(*runningShells) {}

  ::norvo::connect::ConnectModel connect;
  std::shared_ptr<session::TerminalSession> session;
  settings::TerminalSettingsStore* settings;  // none in tests that need no settings
  desks::WebPages pages;
  // The running shells the hosts pages and the sidebar show.
  std::shared_ptr<session::RunningShells> runningShells;
  session::RunningShells& running;
  // The host keys refused since the app started, newest first.
  ::norvo::connect::KeyRecords records;
  // Sync between devices; none until it exists.
  ::norvo::connect::AppSync* sync = nullptr;
  std::function<bool()> syncEnabled = [] { return false; };
  // Files the session's refused host keys in `records`, drops them when a
  // key is forgotten, and, until sync exists, gives the connect model the
  // keys the core reports as trusted.
  void followHostKeys();
  // What the trust dialogs name besides their question.
  ::norvo::connect::DialogNames dialogNames() const;

  std::function<void(const cv1::Destination&, QWidget*)> connectTo = [](const cv1::Destination&, QWidget*) {};
  std::function<void(desks::SidebarDestination, QWidget*)> show = [](desks::SidebarDestination, QWidget*) {};
  std::function<void()> openSettings = [] {};
  std::function<session::TerminalHandle*()> paneInUse = [] { return nullptr; };
  std::function<void(session::TerminalHandle&)> showPane = [](session::TerminalHandle&) {};
  // The port forwards as far as they exist: asked to forward a host's port.
  std::function<void(const cv1::Destination&, std::uint32_t, const std::string&)> forwardPort =
      [](const cv1::Destination&, std::uint32_t, const std::string&) {};

  // Opens a shell's listening port: in the browser for a shell here, through
  // a forward (shown on the forwarding page) for a shell on a host.
  void openPort(std::uint32_t port, const std::string& process, const session::TerminalHandle& handle,
                QWidget* window);
};

}  // namespace norvo::app_windows
