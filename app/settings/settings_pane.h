// The panes of the settings window, in the order of its tabs.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace norvo::app_settings {

enum class SettingsPane { text, colours, keyboard, shell, notifications, triggers, agents, iCloud, about };

inline constexpr std::array<SettingsPane, 9> kAllPanes{
    SettingsPane::text,     SettingsPane::colours, SettingsPane::keyboard, SettingsPane::shell, SettingsPane::notifications,
    SettingsPane::triggers, SettingsPane::agents,  SettingsPane::iCloud,   SettingsPane::about};

// The case name, which is also the stored form.
std::string_view rawValue(SettingsPane pane);
// Compared exactly: another capitalisation names no pane.
std::optional<SettingsPane> paneFromRawValue(std::string_view raw);
// The tab's label and the pane's heading.
std::string_view title(SettingsPane pane);
// The system symbol of the tab's image (see app/kit/artwork.h).
std::string_view symbol(SettingsPane pane);

}  // namespace norvo::app_settings
