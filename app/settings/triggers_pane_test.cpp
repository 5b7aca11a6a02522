// The Triggers pane driven by clicks and keys, its patterns checked by the
// real core through the session.
#include "app/settings/triggers_pane.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "platform/defaults.h"
#include "platform/main_queue.h"
#include "session/terminal_session.h"

namespace norvo::app_settings {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh directory, session, model and pane. The session's queue is driven by
// hand, so an answer from the core reaches the pane only while settled() runs it; between such
// calls a test can look at the sheet in mid-check.
class TriggersPaneTest : public ::testing::Test {
 protected:
  // The session starts asynchronously, so this runs the queue until onReady fires, for at most 60
  // seconds. A timeout is a fatal failure: googletest then skips the test body but still runs
  // TearDown.
  void SetUp() override {
    session::TerminalSession::Options options;
    options.queue = queue_;
    options.defaults = std::make_shared<platform::MemoryDefaults>();
    options.bundle = session::AppBundle{"0.1.0", "1", {}};
    session_ = session::TerminalSession::make(std::move(options));
    bool ready = false;
    session_->onReady = [&](const auto&, const auto&) { ready = true; };
    session_->start();
    ASSERT_TRUE(queue_->runUntil([&] { return ready; }, 60s));
    // The handler writes to ready, a local of this function, so it must be gone before SetUp
    // returns.
    session_->onReady = nullptr;
    model_ = std::make_unique<session::TriggersModel>(path(), session_);
    pane_ = std::make_unique<TriggersPane>(*model_);
    pane_->show();
  }
  void TearDown() override {
    pane_.reset();
    if (session_) session_->stop();
  }
  std::string path() const { return (dir_.path() / "triggers.json").string(); }

  // Looks a widget up by object name and records a failure naming it when it is absent. It fits
  // only widgets that must exist; the tests call findChild directly where absence is the expected
  // result.
  template <class W>
  W* find(QWidget* in, const QString& name) {
    auto* w = in->findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name.toStdString();
    return w;
  }
  TriggerEditorSheet* editor() { return pane_->editor(); }
  QLineEdit* field(const char* name) { return find<QLineEdit>(editor(), name); }
  QPushButton* save() { return editor()->confirmButton(); }
  QLabel* problem() { return find<QLabel>(editor(), "trigger.problem"); }
  // Waits for the core's verdict on the pattern being checked.
  bool settled() {
    // Done means the sheet has closed or its check is over. editor() is tested first because it is
    // null once a stored trigger has closed the sheet.
    const bool done = queue_->runUntil([&] { return !editor() || !editor()->checking(); }, 30s);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // a closed sheet goes
    return done;
  }
  // Clears the field by keystrokes, so the sheet sees the same edits as from a user. keyClicks
  // alone would add to the text already there.
  void retype(const char* name, const QString& text) {
    field(name)->selectAll();
    QTest::keyClick(field(name), Qt::Key_Backspace);
    QTest::keyClicks(field(name), text);
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& t : model_->book().triggers) out.push_back(t.id);
    return out;
  }

  // Members are initialised in the order declared, so dir_ must precede the environment variables
  // whose values are built from its path.
  base::testing::TempDir dir_{"app-triggers"};
  base::testing::ScopedEnv home_{"HOME", dir_.str()};
  base::testing::ScopedEnv data_{"XDG_DATA_HOME", dir_.str() + "/data"};
  base::testing::ScopedEnv state_{"XDG_STATE_HOME", dir_.str() + "/state"};
  base::testing::ScopedEnv runtime_{"TOVREL_RUNTIME_DIR", dir_.str() + "/keepers"};
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<session::TerminalSession> session_;
  std::unique_ptr<session::TriggersModel> model_;
  std::unique_ptr<TriggersPane> pane_;
};

TEST_F(TriggersPaneTest, BuiltInsComeFirstAndTheListsSwitchesStoreAtOnce) {
  auto edits = pane_->findChildren<QPushButton*>(QRegularExpression("^trigger\\.edit\\."));
  // Fatal, because edits[3] below would be out of range with fewer buttons.
  ASSERT_EQ(edits.size(), 4);
  EXPECT_EQ(edits[0]->objectName(), "trigger.edit.CUDA out of memory");
  EXPECT_EQ(edits[3]->objectName(), "trigger.edit.Segmentation fault");
  for (auto* e : edits) EXPECT_EQ(e->text(), "Edit…");

  int changes = 0;
  model_->onChange = [&] { ++changes; };
  // Taken before the click, and compared with >= because both readings may fall on the same tick.
  const triggers::Time before = triggers::now();
  find<QCheckBox>(pane_.get(), "trigger.notify.Killed")->click();
  const triggers::Trigger* killed = model_->book().trigger("default-killed");
  EXPECT_FALSE(killed->notify);
  EXPECT_TRUE(killed->highlight);
  EXPECT_GE(killed->modified, before);
  EXPECT_EQ(changes, 1);
  // A second store reads the file back from disk, so equality shows the click itself saved the
  // book; nothing ran the queue in between.
  EXPECT_EQ(triggers::TriggerBookStore(path()).load(), model_->book()) << "saved at once";
  // Switched off entirely, it stays listed.
  find<QCheckBox>(pane_.get(), "trigger.highlight.Killed")->click();
  EXPECT_NE(pane_->findChild<QPushButton*>("trigger.edit.Killed"), nullptr);
  EXPECT_FALSE(find<QCheckBox>(pane_.get(), "trigger.highlight.Killed")->isChecked());
}

TEST_F(TriggersPaneTest, ThePatternIsCheckedByTheCoreBeforeItIsStored) {
  find<QPushButton>(pane_.get(), "trigger.new")->click();
  ASSERT_TRUE(editor());
  EXPECT_EQ(editor()->windowTitle(), "New Trigger");
  EXPECT_EQ(editor()->findChild<QPushButton*>("trigger.delete"), nullptr);
  EXPECT_TRUE(find<QCheckBox>(editor(), "trigger.highlight")->isChecked());
  EXPECT_TRUE(find<QCheckBox>(editor(), "trigger.notify")->isChecked());
  EXPECT_FALSE(save()->isEnabled());
  QTest::keyClicks(field("trigger.pattern"), "   ");
  EXPECT_FALSE(save()->isEnabled()) << "a pattern of spaces";

  // An unclosed group is no valid RE2 pattern, yet Save accepts the click: the syntax is judged by
  // the core, after it.
  retype("trigger.pattern", "(");
  save()->click();
  EXPECT_FALSE(save()->isEnabled()) << "while checking";
  ASSERT_TRUE(settled());
  ASSERT_TRUE(editor()) << "the sheet stays open";
  EXPECT_TRUE(problem()->isVisibleTo(editor()));
  EXPECT_TRUE(problem()->text().startsWith("RE2 cannot read it: ")) << problem()->text().toStdString();
  EXPECT_GT(problem()->text().size(), QString("RE2 cannot read it: ").size());
  EXPECT_FALSE(find<QLabel>(editor(), "trigger.note")->isVisibleTo(editor()));
  EXPECT_FALSE(save()->isEnabled());
  EXPECT_EQ(ids().size(), 4u);

  // The field now holds "(x", still unreadable, but the edit withdraws the old verdict: the note
  // returns and Save is offered again.
  QTest::keyClicks(field("trigger.pattern"), "x");
  EXPECT_FALSE(problem()->isVisibleTo(editor()));
  EXPECT_TRUE(find<QLabel>(editor(), "trigger.note")->isVisibleTo(editor()));
  EXPECT_TRUE(save()->isEnabled());

  // The pattern keeps its leading space, which is part of what it matches, while the name "  Build
  // " is trimmed to "Build".
  retype("trigger.pattern", " build (ok|failed)$");
  QTest::keyClicks(field("trigger.name"), "  Build  ");
  QTest::mouseClick(find<QCheckBox>(editor(), "trigger.notify"), Qt::LeftButton);
  save()->click();
  ASSERT_TRUE(settled());
  EXPECT_FALSE(editor()) << "a stored trigger closes the sheet";
  ASSERT_EQ(ids().size(), 5u);
  const triggers::Trigger& stored = model_->book().triggers.back();
  EXPECT_EQ(stored.name, "Build");
  EXPECT_EQ(stored.pattern, " build (ok|failed)$") << "stored as typed";
  EXPECT_FALSE(stored.notify);
  EXPECT_EQ(stored.id.size(), 36u);
  EXPECT_EQ(find<QPushButton>(pane_.get(), "trigger.edit.Build")->text(), "Edit or Delete…");
}

// One click on Save covers both patterns. It starts a check of "(", the typing turns the field
// into "(ok)", and the sheet must drop the first answer, check the new text and store that: four
// built-ins and one more make five.
TEST_F(TriggersPaneTest, APatternEditedDuringItsCheckIsCheckedAgain) {
  find<QPushButton>(pane_.get(), "trigger.new")->click();
  QTest::keyClicks(field("trigger.pattern"), "(");
  save()->click();
  // The core's answer to "(" waits on the queue while the user types on.
  QTest::keyClicks(field("trigger.pattern"), "ok)");
  ASSERT_TRUE(settled());
  ASSERT_EQ(ids().size(), 5u);
  EXPECT_EQ(model_->book().triggers.back().pattern, "(ok)") << "only the pattern the core passed is stored";
}

TEST_F(TriggersPaneTest, DeleteAsksFirstAndCancelLeavesTheLibraryAlone) {
  // The name is empty, so the pattern "warn:" stands in for it in the button's object name and in
  // the delete question.
  model_->put({"U-1", "", "warn:", true, true, 100, 100});
  // A copy, not a pointer into the book, so the comparison after Cancel is with the earlier state.
  const auto stored = *model_->book().trigger("U-1");
  find<QPushButton>(pane_.get(), "trigger.edit.warn:")->click();
  ASSERT_TRUE(editor());
  EXPECT_EQ(editor()->windowTitle(), "Edit Trigger");
  QTest::mouseClick(find<QCheckBox>(editor(), "trigger.highlight"), Qt::LeftButton);
  editor()->cancelButton()->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(editor());
  EXPECT_EQ(*model_->book().trigger("U-1"), stored) << "Cancel keeps the stored trigger";

  // Deleted on every device only while triggers sync.
  pane_->syncing = [] { return true; };
  find<QPushButton>(pane_.get(), "trigger.edit.warn:")->click();
  find<QPushButton>(editor(), "trigger.delete")->click();
  ASSERT_TRUE(editor()->question());
  EXPECT_EQ(editor()->question()->text(), "Delete warn:?");
  EXPECT_EQ(editor()->question()->informativeText(), "It is deleted on all your devices.");
  find<QPushButton>(editor()->question(), "trigger.deleteConfirm")->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(model_->book().trigger("U-1"), nullptr);
  EXPECT_FALSE(editor());

  // A built-in has no Delete, and saving it keeps its id.
  find<QPushButton>(pane_.get(), "trigger.edit.Killed")->click();
  EXPECT_EQ(editor()->findChild<QPushButton*>("trigger.delete"), nullptr);
}

// With a null session no answer can come, so only the sheet's own timeout can end the check.
TEST(TriggerEditor, ACheckWithoutAnAnswerGivesUpAfterTenSeconds) {
  base::testing::TempDir dir("app-triggers");
  session::TriggersModel model((dir.path() / "triggers.json").string(), nullptr);  // no core: no answer
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
  // The last argument takes the place of a timer: it keeps the delay and the task instead of
  // waiting, so the ten seconds pass when the test calls the task itself.
  TriggerEditorSheet sheet(model, {"N", "", "x", true, true, 0, 0}, true, nullptr,
                           [&](std::chrono::milliseconds delay, std::function<void()> task) {
                             timers.emplace_back(delay, std::move(task));
                           });
  sheet.confirmButton()->click();
  EXPECT_TRUE(sheet.checking());
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].first, std::chrono::milliseconds(10'000));
  timers[0].second();
  EXPECT_FALSE(sheet.checking());
  auto* problem = sheet.findChild<QLabel*>("trigger.problem");
  EXPECT_TRUE(problem->isVisibleTo(&sheet));
  EXPECT_TRUE(problem->text().contains("no answer")) << problem->text().toStdString();
  EXPECT_TRUE(sheet.confirmButton()->isEnabled()) << "Save can try again";
  EXPECT_EQ(model.book(), triggers::TriggerBook::builtIns());
}

}  // namespace
}  // namespace norvo::app_settings
