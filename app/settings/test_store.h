// A settings store over memory defaults and a fresh folder, for the pane tests.
#pragma once

#include <memory>

#include "base/testing/temp_dir.h"
#include "platform/defaults.h"
#include "settings/terminal_settings_store.h"

namespace norvo::app_settings::testing {

struct TestStore {
  base::testing::TempDir dir{"app-settings"};
  platform::MemoryDefaults defaults;
  settings::TerminalSettingsStore store{defaults,
                                        settings::TerminalSettingsStore::Folders{dir.path() / "support", dir.path() / "legacy"}};
};

}  // namespace norvo::app_settings::testing
