// The window with the real core and keepers: a desk of two split shells
// showing their prompts, and a window on the hosts page. Saved as PNGs by
// `make screenshots`.
#include <gtest/gtest.h>

#include <QApplication>

#include "app/kit/appearance.h"
#include "app/panes/pane_stack.h"
#include "app/terminal/terminal_view.h"
#include "app/testing/screenshot.h"
#include "app/windows/desk_actions.h"
#include "app/windows/least_views.h"
#include "app/windows/window_content.h"
#include "app/windows/window_context.h"
#include "app/windows/window_controller.h"
#include "app/windows/window_set.h"
#include "corebridge/testing/local_core.h"
#include "platform/defaults.h"
#include "terminalkit/testing/resource_folder.h"
#include "app/kit/testing/wait.h"

namespace norvo::app_windows {
namespace {

using namespace std::chrono_literals;

class WindowScreenshot : public corebridge::testing::LocalCoreTest {
 protected:
  // The session and the windows get the same manual queue, so runUntil drives the timers and
  // callbacks of both. The device name and ID are given fixed values, and the layout file lies in
  // a temporary folder, so a save here writes no layout of the user's.
  void SetUp() override {
    LocalCoreTest::SetUp();
    session::TerminalSession::Options options;
    options.queue = queue_;
    options.defaults = std::make_shared<platform::MemoryDefaults>(std::map<std::string, platform::Defaults::Value>{
        {"app.deviceName", std::string("test box")}, {"app.deviceID", std::string("DEV-1")}});
    options.bundle = session::AppBundle{"0.1.0", "1", {corebridge::testing::kKeeperProgram}};
    session_ = session::TerminalSession::make(std::move(options));
    context_ = std::make_unique<MacContext>(session_, nullptr);
    MacWindows::Options windows;
    windows.layoutPath = (folder_.path() / "layout.json").string();
    windows.queue = queue_;
    windows_ = std::make_unique<MacWindows>(*context_, std::move(windows));
  }
  // The windows go first: MacWindows keeps a reference to the context, and its controllers are
  // deleted while the session still exists. The null check covers a SetUp that ended before the
  // session was made, since gtest runs TearDown even then.
  void TearDown() override {
    windows_.reset();
    if (session_) session_->stop();
    session_.reset();
    LocalCoreTest::TearDown();
  }
  bool runUntil(const std::function<bool()>& done) { return app_kit::testing::untilDone(*queue_, done); }
  // A window with a desk of two split local shells, once both show their prompts.
  MacWindowController* splitDeskShowingPrompts() {
    bool ready = false;
    session_->onReady = [&](const auto&, const std::string&) { ready = true; };
    session_->start();
    EXPECT_TRUE(runUntil([&] { return ready; }));
    MacWindowController& window = windows_->newWindow();
    window.show();
    newDesk(window.model());
    window.splitPane(layout::SplitAxis::kHorizontal);
    MacPanes* panes = window.content()->panes();
    // newDesk brings the first shell and splitPane the second. ASSERT macros return void and
    // cannot be used in this function, so it records a failure and still returns the window; the
    // tests stop on it through HasFailure.
    if (panes == nullptr || panes->terminals().size() != 2u) {
      ADD_FAILURE() << "no desk of two shells";
      return &window;
    }
    // A shell counts as ready once its screen holds a '$' or a '#', the usual ends of a user's and
    // of root's prompt. One shell still without either keeps the wait going.
    EXPECT_TRUE(runUntil([&] {
      for (auto* t : panes->terminals())
        if (!t->screenText().contains(QLatin1Char('$')) && !t->screenText().contains(QLatin1Char('#'))) return false;
      return true;
    }));
    return &window;
  }

  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  base::testing::TempDir folder_{"nv-shot"};
  std::shared_ptr<session::TerminalSession> session_;
  std::unique_ptr<MacContext> context_;
  std::unique_ptr<MacWindows> windows_;
};

TEST_F(WindowScreenshot, ADeskOfTwoSplitShells) {
  MacWindowController* window = splitDeskShowingPrompts();
  // Turns an EXPECT that failed inside the helper into a stop, so no picture is saved of a
  // half-ready window.
  ASSERT_FALSE(HasFailure());
  app_testing::saveScreenshot(*window, "window-split-desk");
}

// In dark mode the shells and every bar of their panes are dark, and a
// switch to light reaches the terminals at once, without a new frame.
TEST_F(WindowScreenshot, ADeskInDarkModeFollowsASwitchToLightAtOnce) {
  // Set before the window is made, so its widgets are built in dark mode from the start.
  app_kit::Appearance::instance().follow("dark");
  MacWindowController* window = splitDeskShowingPrompts();
  ASSERT_FALSE(HasFailure());
  // grab() renders the widget at that moment, and one pixel near its top left corner stands for
  // its background. Lightness runs from 0 for black to 1 for white, so 0.5 parts dark from light.
  auto lightness = [](QWidget* w) { return w->grab().toImage().pixelColor(3, 3).lightnessF(); };
  const auto bars = window->findChildren<app_panes::PaneTabBar*>();
  ASSERT_FALSE(bars.isEmpty());
  const auto terminals = window->content()->panes()->terminals();
  for (auto* bar : bars) EXPECT_LT(lightness(bar), 0.5);
  for (auto* pane : terminals) EXPECT_LT(lightness(pane->terminal()), 0.5);
  app_testing::saveScreenshot(*window, "window-split-desk-dark");
  app_kit::Appearance::instance().follow("light");
  // Neither the queue nor the event loop runs between the switch and these grabs, so a colour that
  // waited for a later turn would fail here.
  for (auto* bar : bars) EXPECT_GT(lightness(bar), 0.5);
  for (auto* pane : terminals) EXPECT_GT(lightness(pane->terminal()), 0.5);
  // Appearance is one instance for the whole process, so the mode set here would otherwise carry
  // over into later tests.
  app_kit::Appearance::instance().follow("system");
}

TEST_F(WindowScreenshot, AWindowOnTheHostsPage) {
  hosts::HostBook book;
  for (const char* name : {"web", "build server", "router"}) {
    hosts::SavedHost host;
    host.label = name;
    host.address = std::string(name) + ".example";
    book.hosts.push_back(host);
  }
  // The book is filled directly and the session is never started, so the page needs no running
  // core here.
  context_->connect.replaceBook(std::move(book));
  MacWindowController& window = windows_->newWindow();
  window.show();
  QApplication::processEvents();
  ASSERT_NE(window.content()->page(), nullptr);
  app_testing::saveScreenshot(window, "window-hosts-page");
}

}  // namespace
}  // namespace norvo::app_windows
