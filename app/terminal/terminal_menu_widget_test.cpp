#include "app/terminal/terminal_menu_widget.h"

#include <gtest/gtest.h>

#include <memory>

namespace norvo::app_terminal {
namespace {

using Item = terminalkit::TerminalMenuItem;

TEST(TerminalMenuWidgetTest, ItemsBecomeActionsWithTheirOwnStates) {
  int runs = 0;
  Item header = Item::header("Section");
  header.isEnabled = true;  // still shown disabled
  const std::vector<Item> items = {
      header,
      Item::action("Run", [&] { ++runs; }),
      Item::action("Off", [] {}, true, false),
      Item::action("On", [] {}, true, true),
      Item::action("Greyed", [] {}, false),
      Item::divider(),
      Item::submenu("More", {Item::action("Inner", [] {})}, false),
  };
  std::unique_ptr<QMenu> menu(makeTerminalMenu(items));
  const QList<QAction*> actions = menu->actions();
  ASSERT_EQ(actions.size(), 7);

  EXPECT_EQ(actions[0]->text(), "Section");
  EXPECT_FALSE(actions[0]->isEnabled());
  EXPECT_TRUE(actions[1]->isEnabled());
  EXPECT_FALSE(actions[1]->isCheckable()) << "no check state when none is given";
  actions[1]->trigger();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(actions[2]->isCheckable());
  EXPECT_FALSE(actions[2]->isChecked());
  EXPECT_TRUE(actions[3]->isChecked());
  EXPECT_FALSE(actions[4]->isEnabled());
  EXPECT_TRUE(actions[5]->isSeparator());

  EXPECT_FALSE(actions[6]->isEnabled());
  ASSERT_NE(actions[6]->menu(), nullptr) << "a disabled submenu keeps its children";
  EXPECT_EQ(actions[6]->text(), "More");
  ASSERT_EQ(actions[6]->menu()->actions().size(), 1);
  EXPECT_EQ(actions[6]->menu()->actions()[0]->text(), "Inner");
}

}  // namespace
}  // namespace norvo::app_terminal
