// norvo itself under Xvfb with the real core and keepers, keys and clicks
// from xdotool as a user gives them, no menu opened before a key but where
// the test says so: the menu keys act whatever state a menu was last shown
// in, a menu key never reaches the shell, and the keyboard
// goes to the focused pane's terminal after a split, a closed pane, a desk
// switch and a pane tab switch.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QThread>
#include <string>
#include <vector>

#include "app/windows/testing/norvo_run.h"

namespace norvo::app_windows {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::NorvoIntegration;

class NorvoKeysIntegration : public NorvoIntegration {
 protected:
  // Whether pane `pane` of desk `desk` shows every one of `texts`.
  bool paneShows(std::size_t desk, std::size_t pane, const std::vector<std::string>& texts) const {
    const auto now = desks();
    if (desk >= now.size() || pane >= now[desk].size()) return false;
    for (const auto& t : texts)
      if (now[desk][pane].screen.find(t) == std::string::npos) return false;
    return true;
  }
  std::string dumped() const { return QJsonDocument(state()).toJson().toStdString(); }
  bool terminalHasKeyboard() const { return state()["focus"].toString() == "norvo::app_terminal::TerminalView"; }
};

// "Open Location…" opens a blank page beside the shell, its address field
// taking the keys (a Ctrl+L reaching the shell would clear the screen);
// closing that pane gives the keyboard back to the shell. The window keeps
// the keyboard while Qt makes its native window again for the first page.
// That takes the app a second or two after the field has the keys, and a
// key sent meanwhile reaches the old window and is lost, so the close key
// waits for the new one, as a person would.
TEST_F(NorvoKeysIntegration, OpenLocationTakesTheKeysAndClosingThePageGivesThemBack) {
  // Chromium's sandbox cannot start for root; tests may run as root.
  start({"QTWEBENGINE_DISABLE_SANDBOX=1"});
  ASSERT_TRUE(eventually([&] { return state()["menus"].toObject().contains("Shell"); })) << errors();
  focusWindow();
  keys({"key", "ctrl+alt+shift+t"});
  ASSERT_TRUE(eventually([&] { return screensShow({{"nv$"}}); })) << dumped();
  keys({"key", "ctrl+shift+l"});
  ASSERT_TRUE(eventually([&] {
    const auto now = state();
    const auto front = now["front"].toObject();
    return now["focusName"].toString() == "page.address" && front["active"].toBool() && front["openGL"].toBool();
  })) << dumped();
  keys({"key", "ctrl+shift+w"});
  ASSERT_TRUE(eventually([&] { return terminalHasKeyboard(); })) << dumped();
}

TEST_F(NorvoKeysIntegration, MenuKeysNeverReachTheShellAndTheKeyboardFollowsThePane) {
  start();
  ASSERT_TRUE(eventually([&] { return state()["menus"].toObject().contains("Shell"); })) << errors();
  focusWindow();
  // The Shell menu, opened and closed on the hosts page, where its desk items are off.
  clickAt(state()["menus"].toObject()["Shell"].toObject());
  ASSERT_TRUE(eventually([&] { return menuOpen(); })) << dumped();
  keys({"key", "Escape"});
  ASSERT_TRUE(eventually([&] { return !menuOpen(); })) << dumped();
  keys({"key", "ctrl+alt+shift+t"});
  ASSERT_TRUE(eventually([&] { return screensShow({{"nv$"}}); })) << dumped();
  EXPECT_TRUE(eventually([&] { return terminalHasKeyboard(); })) << dumped();

  // Split Left and Right splits; the shell never gets the Ctrl+D that would end it.
  keys({"key", "ctrl+shift+d"});
  ASSERT_TRUE(eventually([&] { return screensShow({{"nv$", "nv$"}}); })) << dumped();
  type("echo RIGHT-$((6*7))");
  ASSERT_TRUE(eventually([&] { return paneShows(0, 1, {"RIGHT-42\nnv$"}); })) << dumped();

  type("echo STILL-$((6*7))");
  ASSERT_TRUE(eventually([&] { return paneShows(0, 1, {"RIGHT-42", "STILL-42\nnv$"}); })) << dumped();

  // Closing the right pane gives the keyboard to the left one.
  keys({"key", "ctrl+shift+w"});
  ASSERT_TRUE(eventually([&] { return desks().size() == 1 && desks()[0].size() == 1; })) << dumped();
  type("echo LEFT-$((6*7))");
  ASSERT_TRUE(eventually([&] { return paneShows(0, 0, {"LEFT-42\nnv$"}); })) << dumped();

  // A second desk, then back to the first with Ctrl+PageUp.
  keys({"key", "ctrl+alt+shift+t"});
  ASSERT_TRUE(eventually([&] { return screensShow({{"LEFT-42"}, {"nv$"}}); })) << dumped();
  keys({"key", "ctrl+Prior"});
  type("echo BACK-$((6*7))");
  ASSERT_TRUE(eventually([&] { return paneShows(0, 0, {"BACK-42\nnv$"}); })) << dumped();

  // A new tab in the pane, then Ctrl+Tab back to the first one.
  keys({"key", "ctrl+shift+t"});
  ASSERT_TRUE(eventually([&] { return desks().size() == 2 && desks()[0].size() == 2 && paneShows(0, 1, {"nv$"}); }))
      << dumped();
  type("echo TAB-$((6*7))");
  ASSERT_TRUE(eventually([&] { return paneShows(0, 1, {"TAB-42\nnv$"}); })) << dumped();
  keys({"key", "ctrl+Tab"});
  type("echo CYCLED-$((6*7))");
  ASSERT_TRUE(eventually([&] { return paneShows(0, 0, {"BACK-42", "CYCLED-42\nnv$"}); })) << dumped();
  // And Ctrl+Shift+Tab, which X11 gives as Backtab, to the second again.
  keys({"key", "ctrl+shift+Tab"});
  type("echo BACKWARD-$((6*7))");
  ASSERT_TRUE(eventually([&] { return paneShows(0, 1, {"TAB-42", "BACKWARD-42\nnv$"}); })) << dumped();
  EXPECT_TRUE(terminalHasKeyboard());
}

}  // namespace
}  // namespace norvo::app_windows
