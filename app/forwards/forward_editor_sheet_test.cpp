// The forward editor sheet driven by typing and clicks: the port fields show
// what they store, "Save and Start" follows the ports, a new forward is saved
// and started, and "Delete Forward" asks first and leaves the running forward.
#include "app/forwards/forward_editor_sheet.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTest>

#include "forwards/testing/forwards_fixture.h"

namespace norvo::app_forwards {
namespace {

namespace cv1 = ::norvo::core::v1;

// The base fixture supplies connect_, model_ and the recorded starts, stops and stored book that
// the tests compare against. The sheet is the only widget made here.
class ForwardEditorSheetTest : public forwards::testing::ForwardsTest {
 protected:
  void TearDown() override {
    // The sheet has no parent to delete it and was given the model and connect_, so it goes before
    // the base fixture tears down. If it has already deleted itself the QPointer reads null, and
    // deleting null does nothing.
    delete sheet_.data();
    ForwardsTest::TearDown();
  }
  ForwardEditorSheet& make(const hosts::SavedForward& f, bool isNew) {
    // The callback only counts, so done_ tells both that the sheet finished and that it did so
    // once.
    sheet_ = new ForwardEditorSheet(connect_, *model_, {f, isNew}, [this] { ++done_; }, nullptr);
    sheet_->show();
    return *sheet_;
  }
  static void type(QLineEdit* field, const QString& text) {
    field->selectAll();
    // Backspace over the selection empties the field, so text from an earlier case cannot leak
    // into this one. An empty `text` then leaves the field empty.
    QTest::keyClick(field, Qt::Key_Backspace);
    // As a keyboard of any script types it (QTest's own key clicks know only ASCII).
    for (const QChar c : text) {
      // The character travels as the event's text under an unknown key, so what the field keeps
      // depends on the text and not on a key code.
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QApplication::sendEvent(field, &press);
    }
  }

  QPointer<ForwardEditorSheet> sheet_;
  int done_ = 0;
};

TEST_F(ForwardEditorSheetTest, PortFieldsShowWhatTheyStoreAndGateSaveAndStart) {
  const auto box = addHost("box", "box");
  const auto other = addHost("other", "other");
  hosts::SavedForward f;
  f.id = hosts::Uuid::random();
  f.hostID = box.id;
  f.startsWithConnection = true;
  auto& sheet = make(f, true);
  EXPECT_EQ(sheet.confirmButton()->text(), "Save and Start");
  EXPECT_EQ(sheet.deleteRow(), nullptr) << "a new forward has no delete section";
  EXPECT_EQ(sheet.remotePortField()->placeholderText(), "8188");
  EXPECT_EQ(sheet.localPortField()->placeholderText(), "The same");
  EXPECT_FALSE(sheet.confirmButton()->isEnabled());

  struct Case {
    QString typed, shown;
    std::int64_t stored;
  };
  // The letter in "80a80" is dropped, the sixth digit of "123456" is refused, and the two
  // non-ASCII digits leave the field empty with 0 stored. 8188 comes last because the checks below
  // need a usable remote port in the field.
  for (const Case& c : {Case{"80a80", "8080", 8080}, Case{"123456", "12345", 12345}, Case{"", "", 0},
                        Case{"\u0668\u0660", "", 0}, Case{"8188", "8188", 8188}}) {
    type(sheet.remotePortField(), c.typed);
    EXPECT_EQ(sheet.remotePortField()->text(), c.shown) << c.typed.toStdString();
    EXPECT_EQ(sheet.editor().forward().remotePort, c.stored) << c.typed.toStdString();
  }
  EXPECT_TRUE(sheet.confirmButton()->isEnabled());
  // 70000 has five digits, so it fits the field, but it is above 65535, the highest TCP port. The
  // button must therefore check the value as well as the length.
  type(sheet.localPortField(), "70000");
  EXPECT_FALSE(sheet.confirmButton()->isEnabled());
  type(sheet.localPortField(), "");
  EXPECT_TRUE(sheet.confirmButton()->isEnabled()) << "an empty Here stores 0";

  // Index 1 is the second host added, so the saved forward must move from box to other.
  sheet.hostPicker()->setCurrentIndex(1);
  QTest::keyClicks(sheet.labelField(), "  ComfyUI\t ");
  // The forward was made with the switch on, so this click turns it off. The start expected
  // further down therefore cannot come from the switch.
  QTest::mouseClick(sheet.startSwitch(), Qt::LeftButton);
  // The key goes to the sheet itself and not to a button, which checks that Return confirms.
  QTest::keyClick(&sheet, Qt::Key_Return);
  EXPECT_EQ(done_, 1);
  ASSERT_EQ(stored().forwards.size(), 1u);
  const auto saved = stored().forwards[0];
  EXPECT_EQ(saved.hostID, other.id);
  EXPECT_EQ(saved.remotePort, 8188);
  // An empty local port is stored as 0; the remote 8188 is not copied into it.
  EXPECT_EQ(saved.localPort, 0);
  EXPECT_EQ(saved.label, "ComfyUI");
  EXPECT_FALSE(saved.startsWithConnection);
  ASSERT_EQ(starts().size(), 1u) << "a new forward starts when saved, whatever its switch says";
  EXPECT_EQ(starts()[0].destination().host(), "other");
}

TEST_F(ForwardEditorSheetTest, DeletingAsksFirstAndLeavesTheRunningForwardOpen) {
  const auto box = addHost("box", "box");
  const auto f = addForward(box, 8080);
  model_->start(f);
  // The first forward started has id 1, so this event moves the one started above to running.
  event(1, cv1::Forward::STATE_RUNNING, 8080);
  auto& sheet = make(f, false);
  EXPECT_EQ(sheet.confirmButton()->text(), "Save");
  ASSERT_NE(sheet.deleteRow(), nullptr);
  QTest::mouseClick(sheet.deleteRow(), Qt::LeftButton);
  ASSERT_NE(sheet.deleteQuestion(), nullptr);
  EXPECT_EQ(sheet.deleteQuestion()->text(), "Delete this forward?");
  EXPECT_EQ(sheet.deleteQuestion()->informativeText(),
            "It is deleted on this device. A port open now stays open until you stop it.");
  EXPECT_EQ(connect_.book().forwards.size(), 1u) << "nothing is deleted before the answer";
  QAbstractButton* remove = nullptr;
  for (auto* button : sheet.deleteQuestion()->buttons())
    if (button->text() == "Delete Forward") remove = button;
  ASSERT_NE(remove, nullptr);
  QTest::mouseClick(remove, Qt::LeftButton);
  EXPECT_EQ(done_, 1);
  EXPECT_TRUE(connect_.book().forwards.empty());
  EXPECT_TRUE(stored().forwards.empty());
  EXPECT_EQ(model_->runningCount(), 1);
  EXPECT_TRUE(stops().empty());
}

TEST_F(ForwardEditorSheetTest, SavingAnExistingForwardStartsNothing) {
  const auto box = addHost("box", "box");
  const auto f = addForward(box, 8080);
  auto& sheet = make(f, false);
  // With the cursor at the end the added digit makes 80801, which is out of range. Typed at the
  // front it would make 18080, a valid port, and the button would stay enabled.
  QTest::keyClick(sheet.remotePortField(), Qt::Key_End);
  QTest::keyClicks(sheet.remotePortField(), "1");
  EXPECT_EQ(sheet.remotePortField()->text(), "80801");
  EXPECT_FALSE(sheet.confirmButton()->isEnabled());
  // This brings back 8080 and with it the enabled button; a click on a disabled one would leave
  // done_ at 0.
  QTest::keyClick(sheet.remotePortField(), Qt::Key_Backspace);
  QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
  EXPECT_EQ(done_, 1);
  EXPECT_TRUE(starts().empty());
  EXPECT_TRUE(stops().empty());
  EXPECT_EQ(stored().forwards.at(0).remotePort, 8080);
}

}  // namespace
}  // namespace norvo::app_forwards
