// The question queue over a presenter that records what it shows: one
// dialog at a time across windows, withdrawals, the next question on a later
// turn of the main queue, and a window closing under a shown question.
#include "connect/host_questions.h"

#include <gtest/gtest.h>

namespace norvo::connect {
namespace {

// A shown dialog; answering runs an action, closing unanswered runs cancel.
struct FakePanel final : DialogPanel {
  kit::DialogContent content;
  WindowRef parent;
  bool answered = false, closed = false;
  FakePanel(kit::DialogContent c, WindowRef p) : content(std::move(c)), parent(p) {}
  void close() override {
    // A second close does nothing, so cancel and onClose run at most once.
    if (closed) return;
    closed = true;
    if (!answered) content.cancel();
    onClose();
  }
  // A button, as the kit runs it: answered, closed, then the action.
  void press(std::size_t action, const std::string& text = "") {
    // Set before closing, or `close` would run cancel as well as the action.
    answered = true;
    close();
    content.actions.at(action).run(text);
  }
};

class Questions : public ::testing::Test {
 protected:
  void SetUp() override {
    questions_ = HostQuestions::make(
        queue_,
        [this](kit::DialogContent content, WindowRef parent) {
          // The list holds the panel too, so a test can still look at it after the queue has let
          // go of it.
          auto panel = std::make_shared<FakePanel>(std::move(content), parent);
          shown_.push_back(panel);
          return panel;
        },
        DialogNames{"Norvo", "/home/ann", "laptop", {}});
    // Runs the edit on an empty answer and notes its outcome as one string, such as "1 text" or "2
    // cancel".
    questions_->answer = [this](std::uint64_t id, const AnswerEditor& edit) {
      cv1::Answer a;
      edit(a);
      answers_.push_back(std::to_string(id) + (a.has_cancel() ? " cancel" : a.has_yes() ? " yes" : " text"));
    };
    questions_->window = [this](const session::TerminalHandle* handle) -> WindowRef {
      if (handle == nullptr) return nullptr;
      // Terminal 1 sits in window A and any other in window B. Only the addresses of the two ints
      // matter.
      return handle->id() == 1 ? &windowA_ : &windowB_;
    };
  }
  cv1::Question password(std::uint64_t id) {
    cv1::Question q;
    q.set_id(id);
    q.set_host("box");
    q.mutable_secret()->set_kind(cv1::SecretQuestion::KIND_PASSWORD);
    return q;
  }
  std::shared_ptr<session::TerminalHandle> terminal(std::uint64_t id) {
    return std::make_shared<session::TerminalHandle>(id, std::nullopt);
  }

  // Work posted here waits for `runPending`, which lets a test look at the state between two
  // turns.
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<HostQuestions> questions_;
  std::vector<std::shared_ptr<FakePanel>> shown_;
  std::vector<std::string> answers_;
  int windowA_ = 0, windowB_ = 0;
};

TEST_F(Questions, OneDialogAtATimeAcrossWindows) {
  questions_->enqueue(password(1), terminal(1));
  questions_->enqueue(password(2), terminal(2));
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0]->parent, &windowA_);
  // Action 1 sends the typed text and action 0, used further down, cancels.
  shown_[0]->press(1, "pw");
  EXPECT_EQ(answers_, std::vector<std::string>{"1 text"});
  EXPECT_EQ(shown_.size(), 1u) << "the next one waits for a later turn of the main queue";
  queue_->runPending();
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[1]->parent, &windowB_);
  // Question 2 is still on screen, so this one waits in the queue.
  questions_->enqueue(password(3), nullptr);
  shown_[1]->press(0);
  queue_->runPending();
  ASSERT_EQ(shown_.size(), 3u);
  EXPECT_EQ(shown_[2]->parent, nullptr) << "no terminal: a free panel";
  EXPECT_EQ(answers_, (std::vector<std::string>{"1 text", "2 cancel"}));
}

TEST_F(Questions, Withdrawals) {
  questions_->enqueue(password(1), terminal(1));
  questions_->enqueue(password(2), terminal(1));
  questions_->enqueue(password(3), terminal(1));
  // Of the three, 1 is on screen while 2 and 3 wait. Taking out 2 leaves one waiting and sends no
  // answer.
  questions_->withdraw(2);
  EXPECT_EQ(questions_->waiting(), 1u) << "a queued one goes silently";
  EXPECT_FALSE(shown_[0]->closed);
  // An unknown ID changes neither the queue nor the dialog.
  questions_->withdraw(99);
  EXPECT_EQ(questions_->showingID(), 1u);
  questions_->withdraw(1);
  EXPECT_TRUE(shown_[0]->closed);
  EXPECT_EQ(answers_, std::vector<std::string>{"1 cancel"}) << "the core drops it: it no longer waits";
  queue_->runPending();
  ASSERT_EQ(shown_.size(), 2u);
  // Question 3 follows 1 directly, because 2 has left the queue.
  EXPECT_EQ(questions_->showingID(), 3u);
}

// A signing question and one with no kind are passed over without a dialog or an answer, and the
// queue stays free for the next one.
TEST_F(Questions, SkippedKindsAndAGoneQueue) {
  cv1::Question sign;
  sign.set_id(5);
  sign.mutable_sign();
  questions_->enqueue(sign, nullptr);
  questions_->enqueue(cv1::Question{}, nullptr);
  EXPECT_TRUE(shown_.empty());
  EXPECT_TRUE(answers_.empty());
  questions_->enqueue(password(6), nullptr);
  auto panel = shown_.at(0);
  // This drops the only owner. The panel's callbacks hold weak references, so pressing its button
  // finds no queue and does nothing.
  questions_.reset();
  panel->press(1);
  EXPECT_TRUE(answers_.empty()) << "an answer after the queue is gone sends nothing";
}

// The mend: a window that closes under its question answers it with cancel
// and lets the next one show.
TEST_F(Questions, AWindowClosingUnderAQuestion) {
  questions_->enqueue(password(1), terminal(1));
  questions_->enqueue(password(2), terminal(2));
  // Question 2 belongs to window B but is not on screen yet, so it stays queued and is shown
  // later.
  questions_->windowClosing(&windowB_);
  EXPECT_FALSE(shown_[0]->closed) << "another window's question stays";
  questions_->windowClosing(&windowA_);
  EXPECT_TRUE(shown_[0]->closed);
  EXPECT_EQ(answers_, std::vector<std::string>{"1 cancel"});
  queue_->runPending();
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[1]->parent, &windowB_);
}

}  // namespace
}  // namespace norvo::connect
