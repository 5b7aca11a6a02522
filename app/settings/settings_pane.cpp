/*
 * Keeps one constant table of the settings panes' stored names, titles and symbols, indexed by
 * enum value for lookups and scanned to turn a stored name back into its pane.
 */
#include "app/settings/settings_pane.h"

namespace norvo::app_settings {
namespace {

struct PaneInfo {
  SettingsPane pane;
  std::string_view raw;
  std::string_view title;
  std::string_view symbol;
};

// Rows must stand in enum order, because info() indexes by the enum's number: triggers is 5, so
// kPanes[5] has to be its row. A pane added to the enum needs a row here at the same position.
constexpr std::array<PaneInfo, 9> kPanes{{
    {SettingsPane::text, "text", "Text", "textformat.size"},
    {SettingsPane::colours, "colours", "Colours", "paintpalette"},
    {SettingsPane::keyboard, "keyboard", "Keyboard", "keyboard"},
    {SettingsPane::shell, "shell", "Shell", "terminal"},
    {SettingsPane::notifications, "notifications", "Notifications", "bell.badge"},
    {SettingsPane::triggers, "triggers", "Triggers", "bolt"},
    {SettingsPane::agents, "agents", "Agents", "sparkles"},
    {SettingsPane::iCloud, "iCloud", "This Device", "ipad.and.iphone"},
    {SettingsPane::about, "about", "About", "info.circle"},
}};

const PaneInfo& info(SettingsPane pane) { return kPanes[static_cast<std::size_t>(pane)]; }

}  // namespace

std::string_view rawValue(SettingsPane pane) { return info(pane).raw; }
std::string_view title(SettingsPane pane) { return info(pane).title; }
std::string_view symbol(SettingsPane pane) { return info(pane).symbol; }

std::optional<SettingsPane> paneFromRawValue(std::string_view raw) {
  for (const PaneInfo& p : kPanes) {
    if (p.raw == raw) return p.pane;
  }
  return std::nullopt;
}

}  // namespace norvo::app_settings
