// The content column of a window: the desk tab strip above either the shown
// desk's panes or the window's sidebar page. It keeps nothing of its own and
// follows the window model and the selected desk.
#pragma once

#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>

#include "base/observable.h"
#include "app/panes/pane_content.h"
#include "app/panes/pane_split_view.h"
#include "app/panes/pane_stack.h"
#include "app/pages/page_pane.h"
#include "app/windows/device_key_failure_alert.h"
#include "desks/window_model.h"

class QListWidget;
class QVBoxLayout;

namespace norvo::app_hosts {
class HostsView;
}
namespace norvo::app_help {
class HelpView;
}
namespace norvo::app_forwards {
class PortForwardingView;
}
namespace norvo::app_history {
class HistoryView;
}
namespace norvo::app_files {
class FilesPage;
}
namespace norvo::app_keys {
class KeysView;
}

namespace norvo::app_windows {

class KnownHostsView;
class MacWindowController;
class WindowTabStrip;
using app_panes::PaneContent;
using app_panes::PaneSplitView;
using app_panes::PaneStack;

// The sidebar page shown in the content column. Hosts and running show the
// hosts page; the other pages belong to subsystems still to come and name
// themselves.
class MacPage : public QWidget {
  Q_OBJECT

 public:
  MacPage(MacWindowController& controller, desks::SidebarDestination page, QWidget* parent = nullptr);
  desks::SidebarDestination page() const { return page_; }
  // The hosts page; null on other pages.
  app_hosts::HostsView* hostsView() const { return hosts_; }
  // The Known Hosts page; null on other pages.
  KnownHostsView* knownHostsView() const { return knownHosts_; }
  // The Keys page; null on other pages.
  app_keys::KeysView* keysView() const { return keys_; }
  // The help page; null on other pages.
  app_help::HelpView* helpView() const { return help_; }
  // The Port Forwarding page; null on other pages.
  app_forwards::PortForwardingView* forwardingView() const { return forwarding_; }
  // The History page; null on other pages.
  app_history::HistoryView* historyView() const { return history_; }
  // The Files page; null on other pages.
  app_files::FilesPage* filesPage() const { return files_; }
  // Ctrl+F: the keyboard to the page's search field (on the Files page, the
  // active pane's), its text selected; nothing on a page without one.
  void focusSearch();

 private:
  app_files::FilesPage* filesPage(MacWindowController& controller);
  app_help::HelpView* helpView(MacWindowController& controller);
  app_history::HistoryView* historyView(MacWindowController& controller);

  desks::SidebarDestination page_;
  app_hosts::HostsView* hosts_ = nullptr;
  KnownHostsView* knownHosts_ = nullptr;
  app_keys::KeysView* keys_ = nullptr;
  app_help::HelpView* help_ = nullptr;
  app_forwards::PortForwardingView* forwarding_ = nullptr;
  app_history::HistoryView* history_ = nullptr;
  app_files::FilesPage* files_ = nullptr;
  base::Observable::Subscription searchWatch_;
};

// The panes of one desk: its shown tree as splits of pane stacks, each
// pane's terminal kept across rebuilds so it keeps its screen and focus.
class MacPanes : public QWidget {
  Q_OBJECT

 public:
  MacPanes(MacWindowController& controller, std::shared_ptr<desks::WindowTab> desk, QWidget* parent = nullptr);
  ~MacPanes() override;

  desks::WindowTab& desk() const { return *desk_; }
  PaneSplitView* splitView() const { return split_; }
  // The terminal shown for a shell, when it is shown.
  PaneContent* terminal(std::uint64_t id) const;
  std::vector<PaneContent*> terminals() const;
  // The pane shown for a page, when it is shown.
  app_pages::PagePane* page(std::uint64_t id) const;

 private:
  void rebuild();
  void followFocus();
  // Gives the keyboard back to the desk's focused terminal when a rebuild
  // left it elsewhere in the desk.
  void keepKeyboard();
  QWidget* leaf(desks::PaneID pane);
  PaneContent* makeContent(desks::PaneID pane, const std::shared_ptr<session::TerminalHandle>& handle);
  app_pages::PagePane* makePage(desks::PaneID pane, const std::shared_ptr<desks::WebPage>& page);

  MacWindowController& controller_;
  std::shared_ptr<desks::WindowTab> desk_;
  QVBoxLayout* layout_;
  PaneSplitView* split_ = nullptr;
  std::map<std::uint64_t, QPointer<PaneContent>> terminals_;
  // Kept across rebuilds like the terminals, so a pane keeps what is typed
  // in its address field.
  std::map<std::uint64_t, QPointer<app_pages::PagePane>> pages_;
  std::optional<desks::PaneTree> shownTree_;
  std::uint64_t stacksRevision_ = 0;
  base::Observable::Subscription deskWatch_;
  base::Observable::Subscription settingsWatch_;
};

class MacWindowContent : public QWidget {
  Q_OBJECT

 public:
  explicit MacWindowContent(MacWindowController& controller, QWidget* parent = nullptr);
  ~MacWindowContent() override;

  WindowTabStrip* strip() const { return strip_; }
  // What the main area shows now: one of these is set.
  MacPage* page() const { return page_; }
  MacPanes* panes() const { return panes_; }
  // Brings the content up to date with the model.
  void refresh();
  // The window's alert of a failure to put this device's key on a host.
  DeviceKeyFailureAlert& keyFailureAlert() const { return *keyFailure_; }

 private:
  MacWindowController& controller_;
  std::unique_ptr<DeviceKeyFailureAlert> keyFailure_;
  WindowTabStrip* strip_;
  QVBoxLayout* main_;
  QPointer<MacPage> page_;
  QPointer<MacPanes> panes_;
};

}  // namespace norvo::app_windows
