// The History page in a real window under Xvfb, over the real core and a
// local shell in a real keeper: the window's sidebar opens the page, a click
// selects a recorded command and "Run Again" types it into the pane in use,
// whose shell runs it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "app/history/history_view.h"
#include "app/kit/testing/under_x.h"
#include "app/windows/desk_actions.h"
#include "app/windows/testing/real_app.h"
#include "app/windows/window_content.h"
#include "app/windows/window_controller.h"
#include "corebridge/testing/local_core.h"
#include "platform/defaults.h"

namespace norvo::app_windows {
namespace {

namespace fs = std::filesystem;
// Two passes of one test program share this file, told apart by whether the variable below is set,
// whatever its value. Without it, HistoryReal asks for a second run under X, and the HistoryRealX
// tests skip themselves; with it, the roles swap. The fixture seeds a history with one record
// before the app starts and lends it to the app through the context. The test then follows that
// record from its row on the page to the output of the shell in the pane.
constexpr char kHistoryRealUnderX[] = "NORVO_HISTORY_REAL_UNDER_X";

bool historyRealUnderX() { return std::getenv(kHistoryRealUnderX) != nullptr; }

TEST(HistoryReal, RunsUnderXvfb) {
  // With the variable set, this test must not start yet another run.
  if (historyRealUnderX()) GTEST_SKIP();
  app_kit::testing::rerunUnderX(kHistoryRealUnderX, "1280x800x24", "HistoryRealX.*", true);
}

class HistoryRealX : public testing::WithRealApp<corebridge::testing::LocalCoreTest> {
 protected:
  void SetUp() override {
    if (!historyRealUnderX()) GTEST_SKIP() << "runs under Xvfb through HistoryReal";
    WithRealApp::SetUp();
    const fs::path home = std::getenv("HOME");
    attention::CommandHistory::Options made;
    made.queue = queue_;
    history_ = std::make_unique<attention::CommandHistory>((home / "history.json").string(), std::move(made));
    attention::CommandRecord r;
    r.id = hosts::Uuid::random();
    // The shell works out 6*7 itself, so its output reads "again-42" while the typed line still
    // reads "again-$((6*7))".
    r.command = "echo again-$((6*7))";
    r.exitCode = 0;
    r.finished = attention::HistoryClock::now();
    r.host = "this computer";
    r.folder = "~";
    history_->setRecords({r});
    session::TerminalSession::Options options;
    options.defaults = std::make_shared<platform::MemoryDefaults>(
        std::map<std::string, platform::Defaults::Value>{{"app.deviceID", std::string("DEV-1")}});
    options.bundle = session::AppBundle{"0.1.0", "1", {corebridge::testing::kKeeperProgram}};
    startApp(std::move(options), {}, (home / "layout.json").string(), [this](MacContext& context) {
      // Hands out a reference into history_, which must therefore be filled before the app asks
      // and outlive the app.
      context.history = [this]() -> attention::CommandHistory& { return *history_; };
    });
  }
  // GoogleTest calls this even when SetUp skipped, with history_ still null. Otherwise the app
  // stops first, as it may still refer to the history.
  void TearDown() override {
    stopApp();
    history_.reset();
    WithRealApp::TearDown();
  }

  std::unique_ptr<attention::CommandHistory> history_;
};

// Each screen line ends in a newline, so a text that wraps onto a second line is not found by a
// plain search.
std::string historyScreenText(const session::TerminalHandle& shell) {
  std::string text;
  for (const auto& line : shell.model().screen()) {
    for (const auto& run : line.runs) text += run.text;
    text += '\n';
  }
  return text;
}

TEST_F(HistoryRealX, RunAgainTypesTheCommandIntoThePaneInUse) {
  MacWindowController& window = windows_->newWindow();
  window.resize(1000, 700);
  newDesk(window.model());
  std::shared_ptr<session::TerminalHandle> shell = window.model().tabs()[0]->handles().begin()->second;
  windows_->bringToFront(window);
  ASSERT_TRUE(until([&] { return shell->model().lastSeq() != 0; }));

  windows_->showPage(desks::SidebarDestination::kHistory, &window);
  app_history::HistoryView* page = nullptr;
  ASSERT_TRUE(until([&] {
    page = window.findChild<app_history::HistoryView*>();
    return page != nullptr && page->isVisible();
  }));
  // The row's object name is "history." and the command, so it must match the record made in SetUp
  // exactly.
  auto* row = page->findChild<QAbstractButton*>("history.echo again-$((6*7))");
  ASSERT_NE(row, nullptr);
  QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
  QPushButton* again = nullptr;
  ASSERT_TRUE(until([&] {
    again = page->findChild<QPushButton*>("history.runAgain");
    return again != nullptr && again->isVisible();
  }));
  EXPECT_TRUE(again->isEnabled());
  QTest::mouseClick(again, Qt::LeftButton, {}, again->rect().center());
  // Only output can match "again-42"; the command merely typed, and not run, would not.
  ASSERT_TRUE(until([&] { return historyScreenText(*shell).find("again-42") != std::string::npos; })) << historyScreenText(*shell);
  // The shell's pane comes forward.
  EXPECT_TRUE(until([&] { return window.model().showsDesk(); }));
}

}  // namespace
}  // namespace norvo::app_windows
