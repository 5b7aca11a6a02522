// Menus of the terminal view as plain values: the context menu, the
// paste-history menu and the menus the app hands to a pane for its key row.
// A list is tidied before it is shown and turned into a widget menu only at
// that moment (app/terminal), so these values hold nothing of the toolkit.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace norvo::terminalkit {

// One entry of a menu: an action, a submenu, a divider or a header.
struct TerminalMenuItem {
  struct Action {
    std::function<void()> run;  // runs on the main thread
  };
  struct Submenu {
    std::vector<TerminalMenuItem> items;
  };
  struct Divider {};
  struct Header {};
  using Kind = std::variant<Action, Submenu, Divider, Header>;

  std::uint64_t id = 0;  // fresh for every item made
  std::string label;     // empty for a divider
  Kind kind = Divider{};
  std::optional<bool> checked;  // none: the check state is left alone
  bool isEnabled = true;
  bool isDestructive = false;

  static TerminalMenuItem action(std::string label, std::function<void()> run, bool isEnabled = true,
                                 std::optional<bool> checked = std::nullopt, bool isDestructive = false);
  // The children are tidied, as every list a builder makes is.
  static TerminalMenuItem submenu(std::string label, std::vector<TerminalMenuItem> children, bool isEnabled = true);
  static TerminalMenuItem divider();
  static TerminalMenuItem header(std::string label);

  // The child list of a submenu, else null.
  const std::vector<TerminalMenuItem>* children() const;
  // A fresh identifier, never 0.
  static std::uint64_t nextID();
};

// Gathers a list entry by entry, flat and in the order written; `items()`
// gives it tidied.
class TerminalMenuBuilder {
 public:
  TerminalMenuBuilder& add(TerminalMenuItem item);
  TerminalMenuBuilder& add(std::vector<TerminalMenuItem> group);
  // An optional group: nothing when absent.
  TerminalMenuBuilder& add(std::optional<std::vector<TerminalMenuItem>> group);
  // One of two alternative groups.
  TerminalMenuBuilder& either(bool first, std::vector<TerminalMenuItem> a, std::vector<TerminalMenuItem> b);
  std::vector<TerminalMenuItem> items() &&;

 private:
  std::vector<TerminalMenuItem> items_;
};

struct TerminalMenu {
  // Runs `fill` on a fresh builder and returns the tidied list.
  static std::vector<TerminalMenuItem> build(const std::function<void(TerminalMenuBuilder&)>& fill);
  // Leaves out dividers at either end and every divider that follows
  // another; one level only, submenus are not looked into.
  static std::vector<TerminalMenuItem> tidy(std::vector<TerminalMenuItem> items);
};

}  // namespace norvo::terminalkit
