// Menus of the terminal view as widgets: each list of terminalkit's
// TerminalMenuItem values becomes a QMenu when it is about to be shown.
// Enabled states are exactly the items' own; headers are always disabled.
#pragma once

#include <QAction>
#include <QMenu>
#include <functional>
#include <vector>

#include "terminalkit/terminal_menu.h"

namespace norvo::app_terminal {

// A menu action that runs an item's operation when triggered, on the main
// thread.
class TerminalClosureAction final : public QAction {
  Q_OBJECT
 public:
  TerminalClosureAction(const QString& title, std::function<void()> run, QObject* parent);

 private:
  std::function<void()> run_;
};

// A new menu holding `items`, owned by `parent` (or by the caller without one).
QMenu* makeTerminalMenu(const std::vector<terminalkit::TerminalMenuItem>& items, QWidget* parent = nullptr);
// Fills an existing menu, after what it holds.
void fillTerminalMenu(QMenu& menu, const std::vector<terminalkit::TerminalMenuItem>& items);

}  // namespace norvo::app_terminal
