#include "app/defaults/qt_defaults.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "base/private_file.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "settings/terminal_settings_store.h"
#include "terminalkit/resources.h"

namespace norvo::app_defaults {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;
using settings::TerminalSettingsStore;
using Value = platform::Defaults::Value;

class QtDefaultsTest : public ::testing::Test {
 protected:
  // The shipped themes lie in the build folder's share/, not beside this
  // test's own folder.
  static void SetUpTestSuite() {
    ::setenv(terminalkit::kResourcesVariable, NORVO_BINARY_DIR "/share/norvo/TerminalKit", 0);
  }

  TempDir dir_{"app-defaults"};
  ScopedEnv config_{"XDG_CONFIG_HOME", dir_.str() + "/config"};
};

TEST_F(QtDefaultsTest, FileLiesInTheConfigFolderAndDemoHasItsOwn) {
  EXPECT_EQ(QtDefaults::defaultPath(false), dir_.str() + "/config/norvo/settings.json");
  EXPECT_EQ(QtDefaults::defaultPath(true), dir_.str() + "/config/norvo/settings.demo.json");
}

TEST_F(QtDefaultsTest, ValuesKeepTheirTypeAndReachTheFileAtOnce) {
  const std::string path = *QtDefaults::defaultPath(false);
  {
    QtDefaults defaults(path);
    defaults.setBool("terminal.shellIntegration", false);
    EXPECT_NE(base::readFile(path).value_or("").find("\"terminal.shellIntegration\": false"), std::string::npos);
    defaults.setInt("a.whole", 14);
    defaults.setDouble("a.fraction", 14.5);
    defaults.setDouble("a.round", 14.0);
    defaults.setString("a.text", "14");
    defaults.setData("a.bytes", std::string("\0\xff{}", 4));
    defaults.setString("a.gone", "x");
    defaults.remove("a.gone");
    defaults.registerDefaults({{"sync.enabled", Value(false)}});
    EXPECT_EQ(defaults.getBool("sync.enabled"), false);
  }
  QtDefaults reopened(path);
  EXPECT_EQ(reopened.get("terminal.shellIntegration"), Value(false));
  EXPECT_EQ(reopened.get("a.whole"), Value(std::int64_t{14}));
  EXPECT_EQ(reopened.get("a.fraction"), Value(14.5));
  EXPECT_EQ(reopened.get("a.round"), Value(14.0));
  EXPECT_EQ(reopened.get("a.text"), Value(std::string("14")));
  EXPECT_EQ(reopened.getData("a.bytes"), platform::Defaults::Data{std::string("\0\xff{}", 4)});
  EXPECT_FALSE(reopened.get("a.gone"));
  EXPECT_FALSE(reopened.get("sync.enabled"));  // registered defaults are never stored
}

TEST_F(QtDefaultsTest, SettingsSurviveANewStore) {
  const std::string path = *QtDefaults::defaultPath(false);
  const TerminalSettingsStore::Folders folders{dir_.path() / "support", {}};
  settings::Looks looks;
  {
    QtDefaults defaults(path);
    TerminalSettingsStore store(defaults, folders);
    store.setShellIntegration(false);
    store.setFontSize(14);
    store.setKeyRow({});
    store.setThemeMode("harbour-night");
    store.setLigatures(true);
    looks = store.looks();
  }
  QtDefaults defaults(path);
  TerminalSettingsStore store(defaults, folders);
  EXPECT_FALSE(store.shellIntegration());
  EXPECT_EQ(store.fontSize(), 14);
  EXPECT_TRUE(store.keyRow().empty());
  EXPECT_EQ(store.looks(), looks);
  EXPECT_EQ(store.theme().dark.id(), "harbour-night");
}

TEST_F(QtDefaultsTest, HandWrittenTextIsNotANumber) {
  const std::string path = *QtDefaults::defaultPath(false);
  ASSERT_TRUE(base::writePrivateFile(path, R"({"terminal.fontSize": "14", "terminal.shellIntegration": "false"})"));
  QtDefaults defaults(path);
  TerminalSettingsStore store(defaults, TerminalSettingsStore::Folders{dir_.path() / "support", {}});
  EXPECT_EQ(store.fontSize(), 13);
  EXPECT_TRUE(store.shellIntegration());
}

}  // namespace
}  // namespace norvo::app_defaults
