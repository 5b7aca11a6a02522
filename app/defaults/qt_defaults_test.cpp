/*
 * Runs QtDefaults against real files in a temporary folder, usually writing with one instance and
 * reading with a second, so that what is checked has passed through the file. Beyond the round
 * trip of types, the cases cover the two states that need the user: a file that cannot be read and
 * a save that fails. Some put a TerminalSettingsStore on top, to see that its settings survive or
 * fall back.
 */
#include "app/defaults/qt_defaults.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sys/stat.h>

#include <filesystem>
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

// Members are built anew for each test, so each begins without a settings file. The last argument
// of setenv, 0, leaves a value already in the environment in place.
class QtDefaultsTest : public ::testing::Test {
 protected:
  // The shipped themes lie in the build folder's share/, not beside this
  // test's own folder.
  static void SetUpTestSuite() {
    ::setenv(terminalkit::kResourcesVariable, NORVO_BINARY_DIR "/share/norvo/TerminalKit", 0);
  }

  // Must stay declared before config_, whose initialiser reads its path.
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
    // Read while the store is still alive, which shows that the write happens in the set itself
    // and not in the destructor.
    EXPECT_NE(base::readFile(path).value_or("").find("\"terminal.shellIntegration\": false"), std::string::npos);
    defaults.setInt("a.whole", 14);
    defaults.setDouble("a.fraction", 14.5);
    // 14, 14.0 and "14" look alike but must come back as a whole number, a double and a text;
    // comparing whole Values checks the type too.
    defaults.setDouble("a.round", 14.0);
    defaults.setString("a.text", "14");
    // The length is passed because the first byte is NUL: without it the string would be empty.
    // The four bytes are 00, ff and the two braces.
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
  // Declared outside the block so that the looks of the first store can be compared after that
  // store is gone.
  settings::Looks looks;
  {
    QtDefaults defaults(path);
    TerminalSettingsStore store(defaults, folders);
    store.setShellIntegration(false);
    store.setFontSize(14);
    // An empty row is a choice of its own and must not come back as if nothing had been set.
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

// Both values are texts, which a setting can hold, so the file is readable and not held. The
// terminal settings do not convert them and use their own 13 and true instead.
TEST_F(QtDefaultsTest, HandWrittenTextIsNotANumber) {
  const std::string path = *QtDefaults::defaultPath(false);
  ASSERT_TRUE(base::writePrivateFile(path, R"({"terminal.fontSize": "14", "terminal.shellIntegration": "false"})"));
  QtDefaults defaults(path);
  TerminalSettingsStore store(defaults, TerminalSettingsStore::Folders{dir_.path() / "support", {}});
  EXPECT_EQ(store.fontSize(), 13);
  EXPECT_TRUE(store.shellIntegration());
}

// A file the store cannot read is never rewritten: its bytes are kept aside
// (0600), the user is told once, and the device id and every other setting
// come back once the mended file is read again.
TEST_F(QtDefaultsTest, AnUnreadableFileIsKeptAsideToldAndNeverOverwritten) {
  const std::string path = *QtDefaults::defaultPath(false);
  // The first 20 characters end just after D-, inside the id's string, so the first case below is
  // cut in the middle of a value.
  const std::string whole = R"({"app.deviceID": "D-1", "terminal.fontSize": 15})";
  const std::string cases[] = {
      whole.substr(0, 20),                                   // truncated
      "{\"app.deviceID\": \"D-\xff\"}",                       // not UTF-8
      R"({"app.deviceID": "D-1", "terminal.keyRow": [1, 2]})",  // a value no setting holds
  };
  for (const std::string& bad : cases) {
    SCOPED_TRACE(bad);
    ASSERT_TRUE(base::writePrivateFile(path, bad));
    QtDefaults defaults(path);
    EXPECT_TRUE(defaults.held());
    // The third case has a good id beside the bad key row; even so nothing of the file is taken
    // over.
    EXPECT_FALSE(defaults.get("app.deviceID"));
    int told = 0;
    defaults.setOnProblem([&] { ++told; });
    // The constructor found the problem before there was a callback, so setting one has to call it
    // straight away.
    EXPECT_EQ(told, 1);
    defaults.setString("app.deviceID", "D-new");
    EXPECT_EQ(defaults.getString("app.deviceID"), "D-new") << "held in memory for this run";
    // The set above changed memory only; the file still has its unreadable bytes.
    EXPECT_EQ(base::readFile(path).value_or(""), bad);
    auto dialog = defaults.takeProblemDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->title, "Your settings could not be read");
    EXPECT_FALSE(defaults.takeProblemDialog()) << "told once";
    // The copy beside it, private.
    std::string copy;
    // Finds the copy by the start of its name, as the rest of the name is not fixed here.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
      if (entry.path().filename().string().starts_with("settings.json.unreadable-")) copy = entry.path().string();
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(base::readFile(copy).value_or(""), bad);
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Mended and read again: the old id is back.
    ASSERT_TRUE(base::writePrivateFile(path, whole));
    // The file replaces what was set meanwhile, so D-new gives way to D-1.
    defaults.readAgain();
    EXPECT_FALSE(defaults.held());
    EXPECT_EQ(defaults.getString("app.deviceID"), "D-1");
    EXPECT_EQ(defaults.getInt("terminal.fontSize"), 15);
    // Otherwise the next round could pick up this round's copy and compare it with the wrong
    // bytes.
    std::filesystem::remove(copy);
  }
}

// Starting afresh writes the settings in force over the unreadable file,
// whose copy stays.
TEST_F(QtDefaultsTest, StartingAfreshWritesTheSettingsInForce) {
  const std::string path = *QtDefaults::defaultPath(false);
  ASSERT_TRUE(base::writePrivateFile(path, "{\"app.devi"));
  QtDefaults defaults(path);
  // The store is held, so this value exists in memory alone until startAfresh writes it.
  defaults.setString("app.deviceID", "D-new");
  defaults.startAfresh();
  EXPECT_FALSE(defaults.held());
  QtDefaults reopened(path);
  EXPECT_EQ(reopened.getString("app.deviceID"), "D-new");
}

// A save that fails is told once, until a save succeeds and another fails;
// the file and its folder are private.
TEST_F(QtDefaultsTest, AFailedSaveIsToldOncePerRunOfFailures) {
  const std::string path = *QtDefaults::defaultPath(false);
  QtDefaults defaults(path);
  // The first set creates the file, whose mode is checked next.
  defaults.setBool("a.first", true);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(std::filesystem::path(path).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  int told = 0;
  defaults.setOnProblem([&] { ++told; });
  EXPECT_EQ(told, 0);
  // A folder in the file's place.
  std::filesystem::remove(path);
  // A directory at the path makes every save fail until it is removed.
  std::filesystem::create_directory(path);
  defaults.setBool("a.second", true);
  defaults.setBool("a.third", true);
  // One call for each of the two failed sets, since no dialog has been taken in between.
  EXPECT_EQ(told, 2) << "asked until taken";
  auto dialog = defaults.takeProblemDialog();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->title, "Your settings could not be saved");
  defaults.setBool("a.fourth", true);
  EXPECT_FALSE(defaults.takeProblemDialog()) << "the same run of failures";
  std::filesystem::remove(path);
  // With the directory gone this save succeeds. It writes the whole map, so a.fourth, whose own
  // save failed, reaches the file too, and the run of failures ends.
  defaults.setBool("a.fifth", true);
  EXPECT_TRUE(QtDefaults(path).getBool("a.fourth")) << "everything set meanwhile is written";
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  defaults.setBool("a.sixth", true);
  EXPECT_TRUE(defaults.takeProblemDialog()) << "a new run of failures";
}

}  // namespace
}  // namespace norvo::app_defaults
