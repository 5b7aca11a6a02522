// MacContext: the app-wide models and actions every window is handed. The
// app controller makes it once and fills its actions; windows call them with
// the window a request comes from (null: the key window, else the window
// last in front).
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/hooks.h"
#include "attention/command_history.h"
#include "connect/app_sync.h"
#include "connect/team_invite.h"
#include "connect/connect_model.h"
#include "connect/host_questions.h"
#include "connect/host_lookup.h"
#include "connect/key_records.h"
#include "connect/keys_page.h"
#include "connect/trust_dialogs.h"
#include "desks/pane_state.h"
#include "desks/web_page.h"
#include "desks/window_model.h"
#include "desks/window_parts.h"
#include "forwards/forwards_model.h"
#include "layout/shared_desks.h"
#include "pageagents/page_agents.h"
#include "session/running_shells.h"
#include "session/terminal_session.h"
#include "snippets/snippets_model.h"

namespace norvo::settings {
class TerminalSettingsStore;
}

namespace norvo::app_windows {

namespace cv1 = ::norvo::core::v1;
namespace tv1 = ::terminal::v1;

class MacContext {
 public:
  // `connectOptions` gives the connect model its host book store and
  // defaults, and `keyRecordsPath` the key records' file; without them the
  // book and the records live in memory only.
  MacContext(std::shared_ptr<session::TerminalSession> session, settings::TerminalSettingsStore* settings,
             ::norvo::connect::ConnectModel::Options connectOptions = {}, std::string keyRecordsPath = {})
      : connect(std::move(connectOptions)),
        session(std::move(session)),
        settings(settings),
        forwards(this->session, connect),
        pages(forwards, connect),
        runningShells(session::RunningShells::make(this->session, ::norvo::connect::hostLookup(connect),
                                                   this->session->defaults())),
        running(*runningShells),
        records(keyRecordsPath.empty() ? ::norvo::connect::KeyRecords()
                                       : ::norvo::connect::KeyRecords(std::move(keyRecordsPath))) {}

  ::norvo::connect::ConnectModel connect;
  std::shared_ptr<session::TerminalSession> session;
  settings::TerminalSettingsStore* settings;  // none in tests that need no settings
  // The port forwards of this device, which the pages of hosts' ports use.
  forwards::ForwardsModel forwards;
  desks::WebPages pages;
  // The one handler of the agents' page commands; made at start-up.
  std::shared_ptr<pageagents::PageAgents> pageAgents;
  // The keys the menu bar binds, which terminals leave to the menus.
  std::vector<desks::PaneKey> menuKeys;
  // The running shells the hosts pages and the sidebar show.
  std::shared_ptr<session::RunningShells> runningShells;
  session::RunningShells& running;
  // Where this device's key went, the host keys refused, and the last
  // failure to put the key on a host.
  ::norvo::connect::KeyRecords records;
  // Sync between devices; none until it exists.
  ::norvo::connect::AppSync* sync = nullptr;
  // The team operations of groups and invitations; none without sync.
  ::norvo::connect::TeamSharing* teams = nullptr;
  std::function<bool()> syncEnabled = [] { return false; };
  // The app's snippet book, which the Snippets pages show; none in tests
  // that show no such page.
  ::norvo::snippets::SnippetsModel* snippets = nullptr;
  // The app's command history, which the History pages show; made on first
  // use. Unset in tests that show no such page.
  std::function<attention::CommandHistory&()> history;
  // How the Keys page takes a lost device off the relay and its push key off
  // each host: the app's push model; none without one.
  std::optional<::norvo::connect::KeysPush> keysPush;
  // Files the session's refused host keys in `records`, drops them when a
  // key is forgotten, records where this device's key was put or failed to
  // go. The keys the core reports as trusted reach the connect model
  // through AppSync.
  void followHostKeys();
  // The core's questions (host keys, passwords, passphrases), one at a time
  // on the window of the asking terminal; made by askCoreQuestions.
  std::shared_ptr<::norvo::connect::HostQuestions> questions;
  // What the trust dialogs name besides their question.
  ::norvo::connect::DialogNames dialogNames() const;

  // The actions, filled by fillContextActions over the window set.
  // Opens a shell on a host in a new desk, asking first whether shells
  // there keep running.
  std::function<void(const cv1::Destination&, QWidget*)> connectTo = [](const cv1::Destination&, QWidget*) {};
  // Brings up a shell of the Running list: shown where open, else opened.
  std::function<void(const session::RunningShell&, QWidget*)> openRunning = [](const session::RunningShell&,
                                                                               QWidget*) {};
  // A serial or telnet console in a new desk; a problem is shown.
  std::function<void(const hosts::SavedHost&, QWidget*)> openConsole = [](const hosts::SavedHost&, QWidget*) {};
  // Takes a shell another client took back into its pane.
  std::function<void(const session::RunningShell&)> reconnectRunning = [](const session::RunningShell&) {};
  std::function<void(const layout::ArrangedDesk&, std::optional<desks::DeskRoom>, QWidget*)> openDesk =
      [](const layout::ArrangedDesk&, std::optional<desks::DeskRoom>, QWidget*) {};
  // A notice's kept shell: the keeper `keeperID` on the saved host `hostID`
  // (none: this computer).
  std::function<void(const std::optional<std::string>& hostID, const std::string& keeperID)> openKept =
      [](const std::optional<std::string>&, const std::string&) {};
  // The window model and desk whose shells hold a terminal, for the agent pages.
  using Place = std::pair<desks::WindowModel*, desks::WindowTab*>;
  std::function<std::optional<Place>(std::uint64_t terminalID)> place = [](std::uint64_t) {
    return std::optional<Place>();
  };
  std::function<void(desks::SidebarDestination, QWidget*)> show = [](desks::SidebarDestination, QWidget*) {};
  // Opens an address that leads out of the app (a help link) with the
  // desktop's handler for it.
  std::function<void(const std::string&)> openURL = [](const std::string&) {};
  std::function<void()> openSettings = [] {};
  std::function<session::TerminalHandle*()> paneInUse = [] { return nullptr; };
  std::function<void(session::TerminalHandle&)> showPane = [](session::TerminalHandle&) {};

  // Every hook of the context and of the models it holds, for the start-up
  // test; a new hook joins this list (or its model's).
  base::Hooks hooks() const;
  // Opens a shell's listening port: in the browser for a shell here, through
  // a forward (shown on the forwarding page) for a shell on a host.
  void openPort(std::uint32_t port, const std::string& process, const session::TerminalHandle& handle,
                QWidget* window);
};

}  // namespace norvo::app_windows
