#include <QApplication>
#include <QSettings>
#include <cstdlib>
#include <optional>
#include <string>
#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"

// Widget tests need a QApplication before any widget exists. They draw
// offscreen unless the caller chose a platform (`make screenshots` picks xcb
// under Xvfb).
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Qt keeps its own settings (a file panel's last folder) where the first
  // use found XDG_CONFIG_HOME, which is one test's folder, gone by the time
  // a later test's panel closes: they go to a folder of the whole binary.
  // A copy of the binary that a test runs (and may kill) uses its parent's.
  constexpr const char* kSettingsVariable = "NORVO_TEST_QT_SETTINGS";
  std::optional<norvo::base::testing::TempDir> made;
  std::string settings;
  if (const char* parents = std::getenv(kSettingsVariable)) {
    settings = parents;
  } else {
    made.emplace("nv-qt-settings");
    settings = made->str();
    setenv(kSettingsVariable, settings.c_str(), 1);
  }
  for (auto format : {QSettings::NativeFormat, QSettings::IniFormat})
    QSettings::setPath(format, QSettings::UserScope, QString::fromStdString(settings));
  int failed = 0;
  {
    QApplication app(argc, argv);
    failed = RUN_ALL_TESTS();
  }
  return failed;
}
