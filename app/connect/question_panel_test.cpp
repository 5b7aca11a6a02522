// The question queue on screen, offscreen: sheets on two windows one at a
// time, clicks and keys as the user gives them, withdrawals, a free panel
// without a window, and a window closing under its question.
#include "app/connect/question_panel.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace norvo::app_connect {
namespace cv1 = ::norvo::core::v1;
namespace {

// Drives a HostQuestions queue with real panels on two windows. The window callback picks a
// question's parent, the presenter wrapper opens the panel and keeps it in panels_, and the answer
// comes back as a line of text in answers_. The next question opens only from queue_, so a test
// calls turn() after an answer before it looks at the next panel. Answered panels stay in panels_,
// so its size counts the questions that reached the screen.
class QuestionPanels : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* w : {&a_, &b_}) {
      w->resize(600, 400);
      w->show();
    }
    auto present = questionPresenter();
    questions_ = connect::HostQuestions::make(
        queue_,
        [this, present](kit::DialogContent content, connect::WindowRef parent) {
          auto panel = present(std::move(content), parent);
          panels_.push_back(std::static_pointer_cast<QuestionPanel>(panel));
          return panel;
        },
        connect::DialogNames{"Norvo", "/home/ann", "test box", {}});
    // The edit fills in an empty Answer. Presence is tested before the value, so a "no" differs
    // from an answer without yes at all, and an empty text still leaves its mark: id 1 with ""
    // gives "1 text ''".
    questions_->answer = [this](std::uint64_t id, const connect::AnswerEditor& edit) {
      cv1::Answer a;
      edit(a);
      std::string text = std::to_string(id);
      if (a.has_cancel()) text += " cancel";
      if (a.has_yes()) text += a.yes() ? " yes" : " no";
      if (a.has_text()) text += " text '" + a.text() + "'";
      answers_.push_back(text);
    };
    // Terminal 1 maps to a_, any other id to b_; no terminal gives no parent, which makes the
    // panel a free one.
    questions_->window = [this](const session::TerminalHandle* h) -> connect::WindowRef {
      if (h == nullptr) return nullptr;
      return h->id() == 1 ? static_cast<QWidget*>(&a_) : static_cast<QWidget*>(&b_);
    };
  }
  // The queue goes first, while panels_ still holds its own share of each panel.
  void TearDown() override {
    questions_.reset();
    panels_.clear();
  }
  cv1::Question question(std::uint64_t id, bool install = false) {
    cv1::Question q;
    q.set_id(id);
    q.set_host("box");
    if (install)
      q.mutable_install_key()->set_fingerprint("SHA256:x");
    else
      q.mutable_secret()->set_kind(cv1::SecretQuestion::KIND_PASSWORD);
    return q;
  }
  std::shared_ptr<session::TerminalHandle> terminal(std::uint64_t id) {
    return std::make_shared<session::TerminalHandle>(id, std::nullopt);
  }
  // The panels on screen now.
  int visiblePanels() {
    // A closed panel may have no window left, so that is checked before visibility.
    int n = 0;
    for (auto& p : panels_)
      if (p->window() != nullptr && p->window()->isVisible()) ++n;
    return n;
  }
  QPushButton* button(const QuestionPanel& panel, const QString& title) {
    for (auto* b : panel.card()->buttons())
      if (b->text() == title) return b;
    return nullptr;
  }
  // A later turn of the main queue, and Qt's own events.
  void turn() {
    // The first pass delivers what the click or key left behind, runPending then runs the queue's
    // closures, and the last pass handles the events of a panel they opened.
    QCoreApplication::processEvents();
    queue_->runPending();
    QCoreApplication::processEvents();
  }

  QWidget a_, b_;
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<connect::HostQuestions> questions_;
  std::vector<std::shared_ptr<QuestionPanel>> panels_;
  std::vector<std::string> answers_;
};

TEST_F(QuestionPanels, OneAtATimeWithClicksAndKeys) {
  questions_->enqueue(question(1), terminal(1));
  questions_->enqueue(question(2), terminal(2));
  questions_->enqueue(question(3, true), terminal(1));
  questions_->enqueue(question(4), nullptr);
  // Four questions wait, yet only the first has been presented.
  ASSERT_EQ(panels_.size(), 1u);
  EXPECT_TRUE(panels_[0]->isSheet());
  EXPECT_EQ(panels_[0]->window()->parentWidget(), &a_);
  QTest::mouseClick(button(*panels_[0], "Continue"), Qt::LeftButton);
  EXPECT_EQ(answers_, std::vector<std::string>{"1 text ''"}) << "an empty field sends an empty text";
  EXPECT_EQ(visiblePanels(), 0) << "the next question opens on a later turn";
  turn();
  ASSERT_EQ(panels_.size(), 2u);
  EXPECT_EQ(panels_[1]->window()->parentWidget(), &b_);
  QTest::keyClicks(panels_[1]->card()->entry(), "pw");
  QTest::keyClick(panels_[1]->card()->entry(), Qt::Key_Return);
  turn();
  ASSERT_EQ(panels_.size(), 3u);
  // Escape on the install question counts as "no"; on the password question below it counts as
  // "cancel".
  QTest::keyClick(panels_[2]->card(), Qt::Key_Escape);
  turn();
  ASSERT_EQ(panels_.size(), 4u);
  EXPECT_FALSE(panels_[3]->isSheet()) << "no window: a free panel";
  EXPECT_EQ(panels_[3]->window()->parentWidget(), nullptr);
  QTest::keyClick(panels_[3]->card(), Qt::Key_Escape);
  EXPECT_EQ(answers_, (std::vector<std::string>{"1 text ''", "2 text 'pw'", "3 no", "4 cancel"}));
}

TEST_F(QuestionPanels, WithdrawnQuestions) {
  questions_->enqueue(question(1), terminal(1));
  questions_->enqueue(question(2), terminal(1));
  questions_->enqueue(question(3), terminal(1));
  // Question 2 is still waiting, so it leaves without an answer or a panel; 77 was never queued
  // and changes nothing.
  questions_->withdraw(2);
  questions_->withdraw(77);
  EXPECT_EQ(visiblePanels(), 1);
  questions_->withdraw(1);
  EXPECT_EQ(visiblePanels(), 0);
  turn();
  // Two panels for three questions: 1 and 3, with 2 skipped.
  ASSERT_EQ(panels_.size(), 2u);
  EXPECT_EQ(questions_->showingID(), 3u);
  EXPECT_EQ(answers_, std::vector<std::string>{"1 cancel"});
}

// The mend: closing the window under a question answers it with cancel and
// shows the next one.
TEST_F(QuestionPanels, AWindowClosesUnderItsQuestion) {
  questions_->enqueue(question(1), terminal(1));
  questions_->enqueue(question(2), terminal(2));
  // The cancel is recorded during close() itself, before any turn; only the next question needs
  // one.
  a_.close();
  EXPECT_EQ(answers_, std::vector<std::string>{"1 cancel"});
  turn();
  ASSERT_EQ(panels_.size(), 2u);
  EXPECT_EQ(panels_[1]->window()->parentWidget(), &b_);
  EXPECT_EQ(visiblePanels(), 1);
}

}  // namespace
}  // namespace norvo::app_connect
