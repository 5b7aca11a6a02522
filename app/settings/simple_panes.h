// The panes whose controls are plain bindings to the settings store: the
// Keyboard pane, and the Shell pane with its "Bell and Scrolling" and
// "Shell" sections.
#pragma once

#include <QWidget>

#include "settings/terminal_settings_store.h"

namespace norvo::app_settings {

QWidget* makeKeyboardPane(settings::TerminalSettingsStore& store);
QWidget* makeShellPane(settings::TerminalSettingsStore& store);

}  // namespace norvo::app_settings
