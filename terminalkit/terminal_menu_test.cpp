#include "terminalkit/terminal_menu.h"

#include <gtest/gtest.h>

namespace norvo::terminalkit {
namespace {

using Item = TerminalMenuItem;

// One letter per item: "-" a divider, "H" a header, anything else an action.
std::vector<Item> items(const std::string& letters) {
  std::vector<Item> out;
  for (char c : letters) {
    if (c == '-') {
      out.push_back(Item::divider());
    } else if (c == 'H') {
      out.push_back(Item::header("H"));
    } else {
      out.push_back(Item::action(std::string(1, c), [] {}));
    }
  }
  return out;
}

std::string spell(const std::vector<Item>& list) {
  std::string out;
  for (const auto& item : list) out += item.label.empty() ? "-" : item.label;
  return out;
}

TEST(TerminalMenuTest, TidyingDropsOnlyUnwantedDividers) {
  const std::pair<const char*, const char*> cases[] = {
      {"--A--B-", "A-B"}, {"", ""}, {"---", ""}, {"H-A", "H-A"}, {"A-H-B", "A-H-B"}, {"A-H-", "A-H"},
  };
  for (const auto& [given, want] : cases) EXPECT_EQ(spell(TerminalMenu::tidy(items(given))), want) << given;
}

TEST(TerminalMenuTest, BuilderFlattensInOrderAndTidiesOneLevel) {
  Item sub = Item::submenu("S", items("-x-"));
  EXPECT_EQ(spell(*sub.children()), "x");  // built lists are tidied too
  std::get<Item::Submenu>(sub.kind).items = items("x--y");
  const auto list = TerminalMenu::build([&](TerminalMenuBuilder& b) {
    b.add(Item::divider())
        .add(items("A-"))
        .add(std::optional<std::vector<Item>>())
        .add(std::optional(items("-B")))
        .either(false, items("C"), items("D"))
        .add(sub)
        .add(Item::divider());
  });
  EXPECT_EQ(spell(list), "A-BDS");
  EXPECT_EQ(spell(*list.back().children()), "x--y");  // tidying does not look into submenus
  EXPECT_EQ(list[0].children(), nullptr);
}

TEST(TerminalMenuTest, MadeItemsCarryTheirFields) {
  const Item header = Item::header("Section");
  EXPECT_FALSE(header.isEnabled);
  EXPECT_FALSE(header.checked);
  const Item divider = Item::divider();
  EXPECT_TRUE(divider.isEnabled);
  EXPECT_TRUE(divider.label.empty());
  const Item action = Item::action("Delete", [] {}, false, false, true);
  EXPECT_EQ(action.checked, std::optional(false));
  EXPECT_TRUE(action.isDestructive);
  EXPECT_NE(header.id, divider.id);
  EXPECT_NE(divider.id, action.id);
}

}  // namespace
}  // namespace norvo::terminalkit
