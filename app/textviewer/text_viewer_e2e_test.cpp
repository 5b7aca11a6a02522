// The viewer end to end: a terminal pane's shell on a loopback sshd, with the
// real core in this process, opens a file of that host the way a Ctrl+click
// on its path does. Under Xvfb, the X server's own clicks and keys (xdotool)
// press Edit, type and save with Ctrl+Shift+S, and the host's file holds the
// typing; once another program has changed the file, the next save shows the
// conflict dialog and writes nothing. A log that a script keeps appending to
// comes back to its end while Follow is on.
//
// The suite TextViewerX runs only under X; TextViewerIntegration runs this
// program again under xvfb-run for it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QProcess>
#include <QScrollBar>
#include <QTest>
#include <QToolBar>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/kit/dialog_sheet.h"
#include "app/kit/testing/under_x.h"
#include "app/panes/pane_content.h"
#include "app/textviewer/file_text_view.h"
#include "core/sshc/testing/host.h"
#include "corebridge/testing/local_core.h"
#include "platform/defaults.h"
#include "session/terminal_session.h"
#include "session/testing/loopback_host.h"
#include "session/testing/screen_text.h"

namespace norvo::app_textviewer {
namespace {

using namespace std::chrono_literals;
namespace cv1 = ::norvo::core::v1;

constexpr const char* kViewerUnderX = "NORVO_TEXTVIEWER_UNDER_X";
bool viewerUnderX() { return std::getenv(kViewerUnderX) != nullptr; }

TEST(TextViewerIntegration, OnALoopbackHostUnderX) {
  if (!viewerUnderX()) app_kit::testing::rerunUnderX(kViewerUnderX, "1280x900x24", "TextViewerX.*", true);
}

using ViewerHostBase = session::testing::OnLoopbackHost<corebridge::testing::LocalCoreTest,
                                                        session::testing::HostServes::shellsAndSftp>;

class TextViewerX : public ViewerHostBase {
 protected:
  // The server only where the tests run: under X.
  static void SetUpTestSuite() {
    if (viewerUnderX()) ViewerHostBase::SetUpTestSuite();
  }
  void SetUp() override {
    if (!viewerUnderX()) GTEST_SKIP() << "runs under Xvfb through TextViewerIntegration";
    ViewerHostBase::SetUp();
    if (HasFatalFailure()) return;
    session::TerminalSession::Options options;
    options.queue = queue_;
    options.defaults = std::make_shared<platform::MemoryDefaults>(std::map<std::string, platform::Defaults::Value>{
        {"app.deviceName", std::string("test box")}, {"app.deviceID", std::string("DEV-1")}});
    options.bundle = session::AppBundle{"0.1.0", "1", {corebridge::testing::kKeeperProgram}};
    session_ = session::TerminalSession::make(std::move(options));
    ASSERT_TRUE(session::testing::startTrustingHostKeys(*session_, [this](const auto& done) { return until(done); }));

    cv1::Destination d;
    d.set_host("127.0.0.1");
    d.set_user(sshc::testing::kTestUser);
    d.set_port(static_cast<std::uint32_t>(host_->sshd().port()));
    d.set_keeper(false);
    auto handle = session::testing::openOnHost(*session_, d);
    ASSERT_TRUE(until([&] { return session::testing::screenText(*handle).find_first_not_of(" \n") != std::string::npos; }))
        << host_->sshd().log();

    window_ = std::make_unique<QWidget>();
    window_->setWindowTitle("terminal window");
    window_->setGeometry(40, 40, 1000, 760);
    auto* pane = new app_panes::PaneContent(handle, session_, paneHooks(), {}, window_.get());
    pane->setGeometry(0, 0, 1000, 760);
    pane_ = pane;
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }
  void TearDown() override {
    if (!viewerUnderX()) return;
    if (appender_.state() != QProcess::NotRunning) {
      appender_.kill();
      appender_.waitForFinished();
    }
    window_.reset();
    if (session_) session_->stop();
    session_.reset();
    ViewerHostBase::TearDown();
  }

  static app_panes::PaneContent::Hooks paneHooks() {
    app_panes::PaneContent::Hooks hooks;
    hooks.focusChanged = [](bool) {};
    hooks.takeBack = hooks.watch = hooks.forgetHostKey = hooks.reopen = [] {};
    hooks.forwardPort = [](const app_panes::tv1::TerminalPort&) {};
    hooks.openURL = [](const QUrl&) {};
    hooks.confirmOpen = [](const QUrl&) { return false; };
    return hooks;
  }

  // Qt's events and the main queue, whose clock keeps pace with real time
  // so that the viewer's pauses and the follow loop's reads come due.
  bool until(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    auto last = std::chrono::steady_clock::now();
    while (!done()) {
      const auto now = std::chrono::steady_clock::now();
      if (now > end) return false;
      queue_->advance(now - last);
      last = now;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      queue_->runUntil(done, 20ms);
    }
    return true;
  }

  std::string hostPath(const std::string& name) const { return host_->home() + "/" + name; }
  void writeHostFile(const std::string& name, const std::string& text) const {
    std::ofstream(hostPath(name), std::ios::binary) << text;
    ASSERT_EQ(::chown(hostPath(name).c_str(), sshc::testing::kTestUid, sshc::testing::kTestUid), 0);
  }
  std::string hostFile(const std::string& name) const {
    std::ifstream in(hostPath(name), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // The viewer of `name`, opened as a Ctrl+click on its path in the pane does.
  FileTextView* openInViewer(const std::string& name, const std::string& firstText) {
    pane_->openLink({app_panes::LinkTarget::Kind::kHostFile, {}, QString::fromStdString(hostPath(name))});
    FileTextView* view = pane_->textView();
    if (view == nullptr) return nullptr;
    EXPECT_TRUE(until([&] { return view->body()->toPlainText().toStdString().find(firstText) != std::string::npos; }))
        << "shows: " << view->body()->toPlainText().toStdString();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view));
    return view;
  }

  // The X server's own input, as a user gives it.
  static void xdotool(const QStringList& args) {
    QProcess x;
    x.start("xdotool", args);
    ASSERT_TRUE(x.waitForFinished(30000));
    ASSERT_EQ(x.exitCode(), 0) << args.join(' ').toStdString();
  }
  void click(QWidget* w) {
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->isVisible());
    const QPoint at = w->mapToGlobal(w->rect().center());
    xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"});
  }
  // The toolbar's button of `action`, once it shows.
  QWidget* buttonOf(FileTextView& view, QAction* action) {
    QWidget* button = nullptr;
    EXPECT_TRUE(until([&] {
      for (auto* bar : view.findChildren<QToolBar*>())
        if (auto* w = bar->widgetForAction(action); w != nullptr && w->isVisible()) button = w;
      return button != nullptr;
    })) << action->text().toStdString() << " shows no button";
    return button;
  }

  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<session::TerminalSession> session_;
  std::unique_ptr<QWidget> window_;
  app_panes::PaneContent* pane_ = nullptr;
  QProcess appender_;
};

TEST_F(TextViewerX, EditTypeSaveThenAChangeOnTheHostMeetsTheConflictDialog) {
  writeHostFile("notes.txt", "first line\n");
  FileTextView* view = openInViewer("notes.txt", "first line");
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(view->body()->isReadOnly());

  click(buttonOf(*view, view->editAction()));
  ASSERT_TRUE(until([&] { return !view->body()->isReadOnly() && view->body()->hasFocus(); }));
  xdotool({"key", "ctrl+End"});
  xdotool({"type", "--delay", "15", "second line"});
  ASSERT_TRUE(until([&] { return view->body()->toPlainText() == "first line\nsecond line"; }))
      << view->body()->toPlainText().toStdString();
  EXPECT_TRUE(view->saveAction()->isEnabled());
  xdotool({"key", "ctrl+shift+s"});
  EXPECT_TRUE(until([&] { return hostFile("notes.txt") == "first line\nsecond line"; })) << hostFile("notes.txt");
  EXPECT_TRUE(until([&] { return !view->saveAction()->isEnabled(); }));  // clean again

  // Another program changes the file; the next save finds it changed.
  QProcess other;
  other.start("sh", {"-c", QString::fromStdString("printf 'their line\\n' >> '" + hostPath("notes.txt") + "'")});
  ASSERT_TRUE(other.waitForFinished(30000));
  const std::string theirs = hostFile("notes.txt");
  ASSERT_EQ(theirs, "first line\nsecond linetheir line\n");
  xdotool({"key", "ctrl+End"});
  xdotool({"type", "--delay", "15", "!"});
  ASSERT_TRUE(until([&] { return view->saveAction()->isEnabled(); }));
  xdotool({"key", "ctrl+shift+s"});
  ASSERT_TRUE(until([&] {
    return view->dialog().get() && view->dialog().get()->title == "\u201Cnotes.txt\u201D changed on the host" &&
           view->dialogSheet()->sheet() != nullptr && view->dialogSheet()->sheet()->isVisible();
  })) << (view->dialog().get() ? view->dialog().get()->title : "no dialog");
  EXPECT_EQ(hostFile("notes.txt"), theirs);
  EXPECT_TRUE(view->isVisible());
}

// The keys of a Linux editor, each through the X server: Ctrl+S saves (and
// the app's Ctrl+Shift+S still does), Ctrl+Z and Ctrl+Shift+Z undo and redo
// the typing, Ctrl+F finds, F3 and Shift+F3 step through the matches,
// Ctrl+W closes; the buttons tell their keys.
TEST_F(TextViewerX, TheKeysOfALinuxEditor) {
  writeHostFile("keys.txt", "alpha\nbeta alpha\n");
  FileTextView* view = openInViewer("keys.txt", "beta alpha");
  ASSERT_NE(view, nullptr);
  QPointer<FileTextView> shown = view;  // Ctrl+W deletes it
  EXPECT_EQ(view->saveAction()->toolTip(), "Save (Ctrl+S)");
  click(buttonOf(*view, view->editAction()));
  ASSERT_TRUE(until([&] { return !view->body()->isReadOnly() && view->body()->hasFocus(); }));

  struct Step {
    const char* what;
    QStringList keys;
    QString typed;
    std::function<bool()> done;
  };
  const Step steps[] = {
      {"typing", {"ctrl+End"}, "gamma", [&] { return view->body()->toPlainText().endsWith("gamma"); }},
      {"Ctrl+S saves", {"ctrl+s"}, "", [&] { return hostFile("keys.txt") == "alpha\nbeta alpha\ngamma"; }},
      {"Ctrl+Z undoes the typing", {"ctrl+z"}, "", [&] { return !view->body()->toPlainText().contains("gamma"); }},
      {"Ctrl+Shift+Z redoes it", {"ctrl+shift+z"}, "", [&] { return view->body()->toPlainText().endsWith("gamma"); }},
      {"Ctrl+Shift+S saves too", {"ctrl+End"}, "!", [&] { return view->saveAction()->isEnabled(); }},
      {"", {"ctrl+shift+s"}, "", [&] { return hostFile("keys.txt") == "alpha\nbeta alpha\ngamma!"; }},
      {"Ctrl+F opens the find field", {"ctrl+Home", "ctrl+f"}, "alpha",
       [&] { return view->findField()->hasFocus() && view->body()->textCursor().selectedText() == "alpha"; }},
      {"F3 finds the next match", {"F3"}, "", [&] { return view->body()->textCursor().selectionStart() == 11; }},
      {"Shift+F3 the one before", {"shift+F3"}, "", [&] { return view->body()->textCursor().selectionStart() == 0; }},
      {"Ctrl+W closes the clean viewer", {"ctrl+w"}, "", [&] { return !shown || !shown->isVisible(); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (!step.keys.isEmpty()) xdotool(QStringList{"key", "--clearmodifiers"} + step.keys);
    if (!step.typed.isEmpty()) xdotool({"type", "--delay", "15", step.typed});
    ASSERT_TRUE(until(step.done)) << (shown ? shown->body()->toPlainText().toStdString() : "(closed)")
                                  << " | on the host: " << hostFile("keys.txt");
  }
}

TEST_F(TextViewerX, ALogAScriptAppendsToScrollsToItsEndWhileFollowing) {
  std::string start;
  for (int i = 1; i <= 300; ++i) start += "line " + std::to_string(i) + " of the log\n";
  writeHostFile("app.log", start);
  FileTextView* view = openInViewer("app.log", "line 300 of the log");
  ASSERT_NE(view, nullptr);
  QScrollBar* bar = view->body()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);

  // The reader goes back to the top, then turns Follow on.
  click(view->body()->viewport());
  xdotool({"key", "ctrl+Home"});
  ASSERT_TRUE(until([&] { return bar->value() == 0; }));
  click(buttonOf(*view, view->followAction()));
  ASSERT_TRUE(until([&] { return view->followAction()->isChecked(); }));

  appender_.start("sh", {"-c", QString::fromStdString("i=300; while [ $i -lt 2000 ]; do i=$((i+1)); "
                                                      "echo \"line $i of the log\" >> '" + hostPath("app.log") +
                                                      "'; sleep 0.02; done")});
  ASSERT_TRUE(appender_.waitForStarted());
  // Two appended pieces at least, each one scrolled to.
  for (const char* line : {"line 400 of the log", "line 700 of the log"}) {
    EXPECT_TRUE(until([&] {
      return view->body()->toPlainText().contains(line) && bar->value() == bar->maximum() && bar->maximum() > 0;
    })) << line << ": at " << bar->value() << " of " << bar->maximum();
  }
}

}  // namespace
}  // namespace norvo::app_textviewer
