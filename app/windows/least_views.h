// The least views the window's columns host until the tab and sidebar views
// of their own are built: the desk tab strip and the sidebar. Each reads the window's models and calls their operations.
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
