// The side panel beside a live local shell that has run a few commands and
// listens on a port, in each segment and in both appearances, and the panel
// with no shell in front. Saved as PNGs by `make screenshots`.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSplitter>
#include <QTest>

#include "app/kit/appearance.h"
#include "app/kit/testing/wait.h"
#include "app/panel/terminal_side_panel.h"
#include "app/testing/screenshot.h"
#include "app/windows/desk_actions.h"
#include "app/windows/window_context.h"
#include "app/windows/window_controller.h"
#include "app/windows/window_set.h"
#include "corebridge/testing/local_core.h"
#include "platform/defaults.h"

namespace norvo::app_windows {
namespace {

// Sets up a session on a local core, a context and a window set by hand, then drives one window
// with real shell commands and clicks, saving pictures on the way. The session and the windows
// share one manual queue, which runUntil works through until a condition holds, so each step that
// depends on the shell is waited for before the next. Finished commands travel from the session's
// callback into the history store, which the panel shows through the context. The snippets and the
// layout, like the history, are kept in files in a temporary folder.
class SidePanelScreenshot : public corebridge::testing::LocalCoreTest {
 protected:
  void SetUp() override {
    LocalCoreTest::SetUp();
    session::TerminalSession::Options options;
    options.queue = panelQueue_;
    // The device's name and ID come from memory, so the session starts with the same ones on each
    // run.
    options.defaults = std::make_shared<platform::MemoryDefaults>(std::map<std::string, platform::Defaults::Value>{
        {"app.deviceName", std::string("test box")}, {"app.deviceID", std::string("DEV-1")}});
    options.bundle = session::AppBundle{"0.1.0", "1", {corebridge::testing::kKeeperProgram}};
    session_ = session::TerminalSession::make(std::move(options));
    context_ = std::make_unique<MacContext>(session_, nullptr);
    snippets_ = std::make_unique<snippets::SnippetsModel>((folder_.path() / "snippets.json").string());
    attention::CommandHistory::Options historyOptions;
    historyOptions.queue = panelQueue_;
    history_ = std::make_unique<attention::CommandHistory>((folder_.path() / "history.json").string(), historyOptions);
    // The context borrows the snippets by plain pointer and the history by reference, both owned
    // by this fixture. They are in place before any window is made.
    context_->snippets = snippets_.get();
    context_->history = [this]() -> attention::CommandHistory& { return *history_; };
    // The history is filled only here. Without this callback the wait for four records in the test
    // would never end.
    session_->onCommandFinished = [this](const ::terminal::v1::TerminalCommandFinished& f, session::TerminalHandle& h) {
      history_->record(f, h, "this computer", std::nullopt);
    };
    MacWindows::Options windows;
    windows.layoutPath = (folder_.path() / "layout.json").string();
    windows.queue = panelQueue_;
    windows_ = std::make_unique<MacWindows>(*context_, std::move(windows));
  }
  void TearDown() override {
    // The windows were built on the context by reference, so they go before the session is
    // stopped.
    windows_.reset();
    if (session_) session_->stop();
    session_.reset();
    LocalCoreTest::TearDown();
  }
  bool runUntil(const std::function<bool()>& done) { return app_kit::testing::untilDone(*panelQueue_, done); }
  // Sends the text to the core as terminal input, past the widgets, so no pane needs the keyboard.
  // The "\r" at the end of a text is the Return that runs it.
  void typeInto(const session::TerminalHandle& h, const std::string& text) {
    cv1::AppToCore m;
    m.mutable_input()->set_terminal_id(h.id());
    m.mutable_input()->set_text(text);
    session_->send(m);
  }
  // Each name gives two pictures, such as side-panel-info-light and side-panel-info-dark. The
  // events and the short wait let the widgets repaint in the new appearance before the picture is
  // taken.
  void shoot(QWidget& widget, const std::string& name) {
    for (const char* appearance : {"light", "dark"}) {
      app_kit::Appearance::instance().follow(appearance);
      QApplication::processEvents();
      QTest::qWait(50);
      app_testing::saveScreenshot(widget, name + "-" + appearance);
    }
    app_kit::Appearance::instance().follow("system");
  }

  std::shared_ptr<platform::ManualMainQueue> panelQueue_ = std::make_shared<platform::ManualMainQueue>();
  base::testing::TempDir folder_{"nv-panel-shot"};
  std::shared_ptr<session::TerminalSession> session_;
  std::unique_ptr<MacContext> context_;
  std::unique_ptr<snippets::SnippetsModel> snippets_;
  std::unique_ptr<attention::CommandHistory> history_;
  std::unique_ptr<MacWindows> windows_;
};

TEST_F(SidePanelScreenshot, EachSegmentBesideALiveShellAndTheEmptyPanel) {
  bool ready = false;
  // Set before start(), so the notice can't come while nobody listens.
  session_->onReady = [&](const auto&, const std::string&) { ready = true; };
  session_->start();
  ASSERT_TRUE(runUntil([&] { return ready; }));
  MacWindowController& window = windows_->newWindow();
  window.show();
  // This must come before the sidePanel() call below, which builds the panel.
  EXPECT_EQ(dynamic_cast<app_panel::TerminalSidePanel*>(window.split()->widget(2)), nullptr)
      << "a closed panel is built when first asked for";
  auto* panel = dynamic_cast<app_panel::TerminalSidePanel*>(window.sidePanel());
  ASSERT_NE(panel, nullptr) << "the window's column holds the side panel";
  {
    // The panel alone, with no shell in front.
    app_panel::PanelSources sources{session_, *snippets_, context_->connect, *history_, {}, "/home/none"};
    // A window model of its own, with no desk opened in it, leaves this panel without a shell.
    app_panel::TerminalSidePanel alone(std::move(sources), desks::WindowModel::make("alone", *windows_));
    alone.resize(app_panel::TerminalSidePanel::kWidth, 480);
    alone.show();
    shoot(alone, "side-panel-empty");
  }

  newDesk(window.model());
  window.togglePanel();
  session::TerminalHandle* shell = window.model().frontHandle();
  ASSERT_NE(shell, nullptr);
  // The handle is there at once, but its keeper and its running state are reported later by the
  // core.
  ASSERT_TRUE(runUntil([&] { return !shell->keeperID().empty() && std::holds_alternative<session::TerminalHandle::Running>(shell->state()); }));
  EXPECT_EQ(panel->handle(), shell);
  snippets::Snippet s;
  s.id = hosts::Uuid::random();
  s.name = "Disk usage";
  s.text = "df -h | sort -k5 -r | head";
  s.group = "system";
  snippets_->put(s);
  s.id = hosts::Uuid::random();
  s.name = "";
  s.group = "";
  s.text = "git log --oneline -n 20";
  snippets_->put(s);
  typeInto(*shell, "cd " + folder_.path().string() + "\r");
  typeInto(*shell, "ls -la\r");
  // The parentheses run exit in a subshell, so the command ends with status 130 while the shell
  // itself lives on.
  typeInto(*shell, "(exit 130)\r");
  typeInto(*shell, "sleep 1.2\r");
  // Four commands were typed (cd, ls, exit, sleep), so four records mean that the last one has
  // ended too.
  ASSERT_TRUE(runUntil([&] { return history_->records().size() >= 4; }));
  // Port 0 lets the system pick a free port, and the final & gives the prompt back while the
  // server runs.
  typeInto(*shell, "python3 -m http.server 0 >/dev/null 2>&1 &\r");
  ASSERT_TRUE(runUntil([&] { return shell->info().ports_size() > 0; }));
  QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("panel.snippet.Disk usage")), Qt::LeftButton);
  shoot(window, "side-panel-snippets");
  window.model().setPanelSegment(desks::SidePanelSegment::kHistory);
  QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("history.ls -la")), Qt::LeftButton);
  shoot(window, "side-panel-history");
  window.model().setPanelSegment(desks::SidePanelSegment::kInfo);
  shoot(window, "side-panel-info");
  // Job 1 is the server, the only command this shell put in the background.
  typeInto(*shell, "kill %1\r");
}

}  // namespace
}  // namespace norvo::app_windows
