// MacWindowController: one app window. It owns the window's three columns
// (sidebar, content, side panel), keeps the window's chrome state and its
// title in step with the window model, answers the window's actions, asks
// before a window with desks closes, and tells the window set when the
// window moves, resizes, comes to the front or closes. The window set makes
// and positions it; the controller never shows itself.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <memory>
#include <vector>

#include "app/panes/pane_menu.h"
#include "app/windows/app_sidebar.h"
#include "base/observable.h"
#include "desks/window_model.h"

class QMenu;
class QSplitter;

namespace norvo::app_windows {

class MacContext;
class MacWindowContent;
class MacWindows;

// The window's chrome state, read by the tab strip.
class MacWindowState : public base::Observable {
 public:
  bool sidebarHidden() const { return sidebarHidden_; }
  void setSidebarHidden(bool hidden);
  // Native decorations: the title bar's buttons take no room in the window.
  double trafficLightsWidth() const { return trafficLightsWidth_; }

 private:
  bool sidebarHidden_ = false;
  double trafficLightsWidth_ = 0;
};

}  // namespace norvo::app_windows
namespace norvo::app_hosts {
class TeamInvitationAlert;
}
namespace norvo::app_windows {

class MacWindowController : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int kWidth = 1100;
  static constexpr int kHeight = 720;
  static constexpr int kMinWidth = 560;
  static constexpr int kMinHeight = 360;
  static constexpr int kSidebarMin = 220;
  static constexpr int kSidebarMax = 280;
  static constexpr int kContentMin = 280;
  static constexpr int kPanelWidth = 310;

  MacWindowController(std::shared_ptr<desks::WindowModel> model, MacWindows& windows, MacContext& context);
  ~MacWindowController() override;

  desks::WindowModel& model() const { return *model_; }
  MacWindowState& state() { return state_; }
  MacContext& context() const { return context_; }
  MacWindows& windows() const { return windows_; }
  QSplitter* split() const { return split_; }
  AppSidebar* sidebar() const { return sidebar_; }
  // The side panel's column, built on first use.
  QWidget* sidePanel();
  MacWindowContent* content() const { return content_; }
  bool closeAgreed() const { return closeAgreed_; }
  // Whether the window is already closing (it is out of the window set).
  bool isClosed() const { return closed_; }

  // Whether a desk can be shown: no sidebar page in its place and a desk.
  bool canShowDesk() const;
  // Gives the keyboard to the shown desk's focused pane, else to the page.
  void takeKeyboardBack();

  // Window actions.
  void splitPane(layout::SplitAxis axis);
  void equalizeSplits();
  void toggleZoomPane();
  void newTabInPane();
  void openNewDesk();
  void showNextDesk() { model_->cycleDesk(1); }
  void showPreviousDesk() { model_->cycleDesk(-1); }
  void showNextPaneTab() { model_->cycleTab(1); }
  void showPreviousPaneTab() { model_->cycleTab(-1); }
  void selectDeskAt(int index);
  void renameSelectedDesk();
  void closePaneInUse();
  void closeTabInFront();
  void endShellInUse();

  // What the hosted views call.
  void askRename(desks::WindowTab& desk);
  // The pane menu of this window's shown desk.
  app_panes::PaneMenu paneMenu();
  // The Send Files panel: a sheet of the window that asks for files and
  // sends them to the focused shell's host; nothing without a running
  // remote shell in front.
  void sendFilesToHost();
  void applyDeskName(desks::WindowTab& desk, const std::string& text);
  void resizeSplit(desks::WindowTab& desk, const std::vector<std::size_t>& path, const std::vector<double>& fractions);
  void openSidebarPage(desks::SidebarDestination page);
  void togglePanel();
  void toggleSidebar();
  // The host-key-changed dialog for one shell of this window, then, when the
  // user asks to forget the old key, the question that forgets it and
  // connects again.
  void showKeyChanged(std::uint64_t terminalID);
  // The history page's Run Again: the command as pasted text, then a
  // carriage return typed, and the shell's pane brought to the front.
  void runAgain(const std::string& command, session::TerminalHandle& shell);
  // A snippet of the Snippets page into `shell`, with Return when it asks
  // for one; the shell is then shown.
  void runSnippet(const snippets::Snippet& snippet, session::TerminalHandle& shell);
  // The strip's "More" menu.
  void fillMoreMenu(QMenu& menu);

  // The close question's informative text for `desks` desks.
  static QString closeQuestionText(std::size_t desks);
  // Asks before closing; true when the window may close now.
  bool askToClose();
  // The beep of an action that cannot run here; tests count them.
  static int beeps();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 public:
  // "The invitation could not be opened" over this window; none without sync.
  app_hosts::TeamInvitationAlert* invitationAlert() const { return invitationAlert_; }

 private:
  // A place picked in the sidebar: the files page, its active pane gone there.
  void openPlace(const std::string& path);
  AppSidebar::Sources sidebarSources();
  void updateTitle();
  void syncSidePanel();
  void watchModel();
  void panelSplitMoved();

  std::shared_ptr<desks::WindowModel> model_;
  MacWindowState state_;
  MacWindows& windows_;
  MacContext& context_;
  QSplitter* split_ = nullptr;
  AppSidebar* sidebar_ = nullptr;
  MacWindowContent* content_ = nullptr;
  QWidget* panel_ = nullptr;
  bool panelBuilt_ = false;
  app_hosts::TeamInvitationAlert* invitationAlert_ = nullptr;
  bool closeAgreed_ = false;
  bool asking_ = false;
  bool closed_ = false;
  // The window had a native window before: a new one is a remade one.
  bool nativeMade_ = false;
  base::Observable::Subscription modelWatch_;
  base::Observable::Subscription stateWatch_;
  std::vector<base::Observable::Subscription> countWatches_;
  std::vector<base::Observable::Subscription> deskWatches_;
};

}  // namespace norvo::app_windows
