// The least views the window's columns host until the pane, tab and sidebar
// views of their own are built: the desk tab strip, the split view of a
// desk's panes, the tab row of a stack, a pane's content, the sidebar and
// the pane menu. Each reads the window's models and calls their operations.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/observable.h"
#include "desks/window_model.h"
#include "terminalkit/terminal_model.h"

class QHBoxLayout;
class QListWidget;
class QMenu;
class QSplitter;
class QTabBar;
class QToolButton;

namespace norvo::app_windows {

// One pill per desk with its title, the selected one checked, a close button
// on each, then "+".
class WindowTabStrip : public QWidget {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void(int)> closeDesk;
    std::function<void(desks::WindowTab&)> rename;
    std::function<void()> newTab;
    std::function<void()> toggleSidebar;
    std::function<void()> togglePanel;
  };
  WindowTabStrip(desks::WindowModel& model, Actions actions, QWidget* parent = nullptr);

  // The pill of each desk, in strip order, and the "+" button.
  const std::vector<QToolButton*>& pills() const { return pills_; }
  const std::vector<QToolButton*>& closeButtons() const { return closers_; }
  QToolButton* newTabButton() const { return plus_; }
  void refresh();

 private:
  desks::WindowModel& model_;
  Actions actions_;
  QHBoxLayout* row_;
  QToolButton* plus_;
  std::vector<QToolButton*> pills_;
  std::vector<QToolButton*> closers_;
};

// The pane menu: Split, Close, End Shell.
struct PaneMenuActions {
  std::function<void(layout::SplitAxis)> split;
  std::function<void()> close;
  std::function<void()> endShell;
};
QMenu* makePaneMenu(const PaneMenuActions& actions, QWidget* parent);

// A pane's terminal: the shell's screen drawn from its model, typed keys sent
// to it, its size following the pane's.
class PaneContent : public QWidget {
  Q_OBJECT

 public:
  PaneContent(std::shared_ptr<session::TerminalHandle> handle, session::TerminalSession* session,
              QWidget* parent = nullptr);
  ~PaneContent() override;

  session::TerminalHandle& handle() const { return *handle_; }
  // A changed request takes the keyboard.
  void setFocusRequest(int request);
  PaneMenuActions menuActions;
  std::function<void(bool)> focusChanged;

  // The screen's text, one line per row.
  QString screenText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool focusNextPrevChild(bool) override { return false; }

 private:
  void sendSize();

  std::shared_ptr<session::TerminalHandle> handle_;
  session::TerminalSession* session_;
  terminalkit::TerminalModel::Observation observation_;
  int focusRequest_ = 0;
  int sentColumns_ = 0;
  int sentRows_ = 0;
};

// The tab row of a place that holds a stack; hidden for a single pane.
class PaneStack : public QWidget {
  Q_OBJECT

 public:
  PaneStack(desks::WindowTab& desk, desks::PaneID shown, QWidget* content, QWidget* parent = nullptr);
  QTabBar* tabBar() const { return bar_; }

 private:
  QTabBar* bar_ = nullptr;
};

// A desk's panes as nested splitters made from its shown tree. A dragged
// divider reports the split's path and its new fractions.
class PaneSplitView : public QWidget {
  Q_OBJECT

 public:
  using Resize = std::function<void(const std::vector<std::size_t>&, const std::vector<double>&)>;
  using Leaf = std::function<QWidget*(desks::PaneID)>;
  PaneSplitView(const desks::PaneTree& tree, Leaf leaf, Resize resize, QWidget* parent = nullptr);

  // The splitter at a path of child indexes; null when there is none.
  QSplitter* splitterAt(const std::vector<std::size_t>& path) const;

 private:
  QWidget* build(const desks::PaneTree& tree, std::vector<std::size_t> path);

  Leaf leaf_;
  Resize resize_;
  std::map<std::vector<std::size_t>, QSplitter*> splitters_;
};

// The sidebar: "New Desk", the nine pages, the settings.
class AppSidebar : public QWidget {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void(desks::SidebarDestination)> open;
    std::function<void()> newDesk;
    std::function<void()> openSettings;
  };
  AppSidebar(Actions actions, QWidget* parent = nullptr);
  // The page marked as chosen; none while a desk is shown.
  void setSelection(std::optional<desks::SidebarDestination> page);
  QListWidget* list() const { return list_; }
  QToolButton* newDeskButton() const { return newDesk_; }

 private:
  Actions actions_;
  QListWidget* list_;
  QToolButton* newDesk_;
};

// The name of a sidebar page, as the window title and the sidebar show it.
QString pageTitle(desks::SidebarDestination page);

}  // namespace norvo::app_windows
