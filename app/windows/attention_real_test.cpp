// The attention tracker as the app wires it, over the real core and a real
// keeper, in a real window under Xvfb: a local shell on a desk that is not
// shown rings a bell, sends an OSC 9 notification and runs a two-second
// command with shell integration while the host book's rules note commands
// from one second on. The pane is unread, the notices hold a message and a
// finished notice placed on "This computer", and selecting the shell's desk
// in the window clears the pane and reads its notices.
#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>

#include "app/kit/testing/under_x.h"
#include "app/windows/app_attention.h"
#include "app/windows/desk_actions.h"
#include "app/windows/testing/real_app.h"
#include "app/windows/window_controller.h"
#include "corebridge/testing/local_core.h"
#include "platform/defaults.h"

namespace norvo::app_windows {
namespace {

namespace fs = std::filesystem;
using attention::Notice;
constexpr char kAttentionUnderX[] = "NORVO_ATTENTION_UNDER_X";

bool attentionUnderX() { return std::getenv(kAttentionUnderX) != nullptr; }

TEST(AttentionReal, RunsUnderXvfb) {
  if (attentionUnderX()) GTEST_SKIP();
  app_kit::testing::rerunUnderX(kAttentionUnderX, "1280x800x24", "AttentionRealX.*", true);
}

class AttentionRealX : public testing::WithRealApp<corebridge::testing::LocalCoreTest> {
 protected:
  void SetUp() override {
    if (!attentionUnderX()) GTEST_SKIP() << "runs under Xvfb through AttentionReal";
    WithRealApp::SetUp();
    session::TerminalSession::Options options;
    options.defaults = std::make_shared<platform::MemoryDefaults>(
        std::map<std::string, platform::Defaults::Value>{{"app.deviceID", std::string("DEV-1")}});
    options.bundle = session::AppBundle{"0.1.0", "1", {corebridge::testing::kKeeperProgram}};
    startApp(std::move(options), {}, (fs::path(std::getenv("HOME")) / "layout.json").string());
    if (HasFatalFailure()) return;
    attention::Attention::Options made;
    made.queue = queue_;
    tracker_ = std::make_shared<attention::Attention>(std::move(made));
    fillAttention(*tracker_, *context_, *windows_);
    session_->attention = tracker_;
    windows_->setAttention(tracker_.get());
    tracker_->start();
  }
  void TearDown() override {
    if (session_) session_->attention = nullptr;
    WithRealApp::TearDown();
  }

  std::shared_ptr<attention::Attention> tracker_;
};

TEST_F(AttentionRealX, AShellOutOfViewIsMarkedNotedAndClearedWhenItsPaneIsFocused) {
  auto rules = context_->connect.book().currentPushRules();
  rules.commandSeconds = 1;
  context_->connect.savePushRule(rules);

  MacWindowController& window = windows_->newWindow();
  window.resize(900, 600);
  newDesk(window.model());
  ASSERT_EQ(window.model().tabs().size(), 1u);
  std::shared_ptr<session::TerminalHandle> shell = window.model().tabs()[0]->handles().begin()->second;
  // A second desk in front: the first shell is out of view.
  newDesk(window.model());
  windows_->bringToFront(window);
  ASSERT_TRUE(until([&] { return window.isActiveWindow(); }));
  ASSERT_TRUE(until([&] { return shell->model().lastSeq() != 0; }))
      << "the shell shows nothing: "
      << (std::holds_alternative<session::TerminalHandle::Failed>(shell->state())
              ? std::get<session::TerminalHandle::Failed>(shell->state()).message
              : std::to_string(shell->state().index()));
  EXPECT_FALSE(windows_->isInView(*shell));

  session_->write("printf '\\a'; printf '\\033]9;Build is ready\\a'; sleep 2\r", false, shell->id());
  auto kinds = [&] {
    std::set<Notice::Kind> found;
    for (const auto& n : tracker_->notices().items()) found.insert(n.kind);
    return found;
  };
  auto said = [&] {
    std::string text = "rules " + std::to_string(context_->connect.book().currentPushRules().commandSeconds) + "; notices:";
    for (const auto& n : tracker_->notices().items()) text += " [" + n.title + ": " + n.body + "]";
    text += "; lines " + std::to_string(shell->model().screen().size()) + " seq " + std::to_string(shell->model().lastSeq()) +
            " dir " + shell->directory() + " keeper " + shell->keeperID() + " title " + shell->title() + "; screen:";
    for (const auto& line : shell->model().screen())
      for (const auto& run : line.runs) text += run.text;
    return text;
  };
  ASSERT_TRUE(until([&] { return kinds().contains(Notice::Kind::finished); })) << said();
  EXPECT_TRUE(shell->attention().unread);
  EXPECT_TRUE(attention::Attention::needsUser(shell->attention()));
  EXPECT_TRUE(kinds().contains(Notice::Kind::message));
  for (const auto& n : tracker_->notices().items()) {
    EXPECT_EQ(n.place, "This computer");
    EXPECT_EQ(n.terminal, shell->id());
    EXPECT_FALSE(n.read);
    if (n.kind == Notice::Kind::message) {
      EXPECT_EQ(n.body, "Build is ready");
    }
    if (n.kind == Notice::Kind::finished) {
      EXPECT_NE(n.title.find("sleep 2"), std::string::npos) << n.title;
    }
  }
  queue_->runPending();
  EXPECT_EQ(tracker_->badgeShown(), 1);

  // The user selects the shell's desk in the window.
  window.selectDeskAt(0);
  ASSERT_TRUE(until([&] { return windows_->isInView(*shell); }));
  EXPECT_FALSE(shell->attention().unread);
  for (const auto& n : tracker_->notices().items()) EXPECT_TRUE(n.read);
  queue_->runPending();
  EXPECT_EQ(tracker_->badgeShown(), 0);
}

}  // namespace
}  // namespace norvo::app_windows
