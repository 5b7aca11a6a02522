#include "app/terminal/terminal_menu_widget.h"

namespace norvo::app_terminal {

namespace tk = terminalkit;

TerminalClosureAction::TerminalClosureAction(const QString& title, std::function<void()> run, QObject* parent)
    : QAction(title, parent), run_(std::move(run)) {
  connect(this, &QAction::triggered, this, [this] {
    if (run_) run_();
  });
}

void fillTerminalMenu(QMenu& menu, const std::vector<tk::TerminalMenuItem>& items) {
  for (const tk::TerminalMenuItem& item : items) {
    const QString label = QString::fromStdString(item.label);
    if (const auto* action = std::get_if<tk::TerminalMenuItem::Action>(&item.kind)) {
      auto* made = new TerminalClosureAction(label, action->run, &menu);
      made->setEnabled(item.isEnabled);
      if (item.checked) {
        made->setCheckable(true);
        made->setChecked(*item.checked);
      }
      menu.addAction(made);
    } else if (const auto* children = item.children()) {
      QMenu* sub = makeTerminalMenu(*children, &menu);
      sub->setTitle(label);
      sub->menuAction()->setEnabled(item.isEnabled);
      menu.addMenu(sub);
    } else if (std::holds_alternative<tk::TerminalMenuItem::Header>(item.kind)) {
      auto* made = new QAction(label, &menu);
      made->setEnabled(false);
      menu.addAction(made);
    } else {
      menu.addSeparator();
    }
  }
}

QMenu* makeTerminalMenu(const std::vector<tk::TerminalMenuItem>& items, QWidget* parent) {
  auto* menu = new QMenu(parent);
  fillTerminalMenu(*menu, items);
  return menu;
}

}  // namespace norvo::app_terminal

#include "moc_terminal_menu_widget.cpp"
