#include "terminalkit/terminal_menu.h"

#include <atomic>

namespace norvo::terminalkit {

namespace {

bool isDivider(const TerminalMenuItem& item) { return std::holds_alternative<TerminalMenuItem::Divider>(item.kind); }

}  // namespace

std::uint64_t TerminalMenuItem::nextID() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

TerminalMenuItem TerminalMenuItem::action(std::string label, std::function<void()> run, bool isEnabled,
                                          std::optional<bool> checked, bool isDestructive) {
  TerminalMenuItem item;
  item.id = nextID();
  item.label = std::move(label);
  item.kind = Action{std::move(run)};
  item.checked = checked;
  item.isEnabled = isEnabled;
  item.isDestructive = isDestructive;
  return item;
}

TerminalMenuItem TerminalMenuItem::submenu(std::string label, std::vector<TerminalMenuItem> children, bool isEnabled) {
  TerminalMenuItem item;
  item.id = nextID();
  item.label = std::move(label);
  item.kind = Submenu{TerminalMenu::tidy(std::move(children))};
  item.isEnabled = isEnabled;
  return item;
}

TerminalMenuItem TerminalMenuItem::divider() {
  TerminalMenuItem item;
  item.id = nextID();
  return item;
}

TerminalMenuItem TerminalMenuItem::header(std::string label) {
  TerminalMenuItem item;
  item.id = nextID();
  item.label = std::move(label);
  item.kind = Header{};
  item.isEnabled = false;
  return item;
}

const std::vector<TerminalMenuItem>* TerminalMenuItem::children() const {
  const auto* submenu = std::get_if<Submenu>(&kind);
  return submenu ? &submenu->items : nullptr;
}

TerminalMenuBuilder& TerminalMenuBuilder::add(TerminalMenuItem item) {
  items_.push_back(std::move(item));
  return *this;
}

TerminalMenuBuilder& TerminalMenuBuilder::add(std::vector<TerminalMenuItem> group) {
  for (auto& item : group) items_.push_back(std::move(item));
  return *this;
}

TerminalMenuBuilder& TerminalMenuBuilder::add(std::optional<std::vector<TerminalMenuItem>> group) {
  if (group) add(std::move(*group));
  return *this;
}

TerminalMenuBuilder& TerminalMenuBuilder::either(bool first, std::vector<TerminalMenuItem> a,
                                                 std::vector<TerminalMenuItem> b) {
  return add(first ? std::move(a) : std::move(b));
}

std::vector<TerminalMenuItem> TerminalMenuBuilder::items() && { return TerminalMenu::tidy(std::move(items_)); }

std::vector<TerminalMenuItem> TerminalMenu::build(const std::function<void(TerminalMenuBuilder&)>& fill) {
  TerminalMenuBuilder builder;
  fill(builder);
  return std::move(builder).items();
}

std::vector<TerminalMenuItem> TerminalMenu::tidy(std::vector<TerminalMenuItem> items) {
  std::vector<TerminalMenuItem> out;
  out.reserve(items.size());
  for (auto& item : items) {
    if (isDivider(item) && (out.empty() || isDivider(out.back()))) continue;
    out.push_back(std::move(item));
  }
  if (!out.empty() && isDivider(out.back())) out.pop_back();
  return out;
}

}  // namespace norvo::terminalkit
