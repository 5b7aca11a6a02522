// The form kit offscreen: a section's title and hairlines, the sheet's
// confirm and cancel by click and key, its body scrolling under a fixed
// title and button bar, and the measures the editors are laid out with.
#include "app/kit/form_kit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "app/kit/colours.h"

namespace norvo::app_kit {
namespace {

// The text doubles as the object name, so a row can be told apart by name. The label has no parent
// until a card or layout takes it over.
QLabel* row(const QString& text) {
  auto* label = new QLabel(text);
  label->setObjectName(text);
  return label;
}

// Positions and hairlines mean something only after a layout pass, and part of that pass waits in
// the event queue: showing without processing events could leave stale geometry to measure.
void laidOut(QWidget& widget) {
  widget.show();
  QApplication::processEvents();
}

TEST(FormSection, TitleInCapitalsAndHairlinesOnlyBetweenShownRows) {
  FormSection bare({});
  EXPECT_EQ(bare.titleLabel(), nullptr) << "an empty title shows none";
  EXPECT_EQ(bare.footer()->count(), 0);
  bare.setFooter({});
  EXPECT_EQ(bare.footer()->count(), 0) << "an empty footer shows none";
  bare.addRow(row("only"));
  laidOut(bare);
  EXPECT_TRUE(bare.card()->hairlines().empty()) << "one row, no hairline";

  FormSection keys("keys");
  ASSERT_NE(keys.titleLabel(), nullptr);
  EXPECT_EQ(keys.titleLabel()->text(), "KEYS");
  // The temporary section lives to the end of the full expression, so its title label is still
  // there when the text is read.
  EXPECT_EQ(FormSection("  ").titleLabel()->text(), "  ") << "a title of spaces is shown, untrimmed";

  // The middle row left out by a condition: two rows and one hairline, just
  // above the third row, from the inset to the card's right edge.
  keys.addRow(row("first"));
  QWidget* middle = row("middle");
  keys.addRow(middle);
  QWidget* last = row("last");
  keys.addRow(last);
  // An explicit hide() survives the showing of the parent, so the card is laid out with two of its
  // three rows.
  middle->hide();
  laidOut(keys);
  const auto lines = keys.card()->hairlines();
  // An ASSERT, since the checks after it index the first line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].left(), FormCard::kInset);
  // A QRectF's right edge is x plus width, so a line that reaches the card's edge gives exactly
  // the width, with no 1 to take off as with QRect.
  EXPECT_EQ(lines[0].right(), keys.card()->width());
  EXPECT_EQ(lines[0].height(), 0.5);
  EXPECT_NEAR(lines[0].center().y(), last->mapTo(keys.card(), QPoint(0, 0)).y(), 0.5);
  middle->show();
  QApplication::processEvents();
  EXPECT_EQ(keys.card()->hairlines().size(), 2u);
  // The height is read from the label's parent, since the label itself may be lower than the row
  // it stands in.
  EXPECT_GE(last->parentWidget()->height(), FormCard::kRowHeight) << "a row is at least a row high";
  EXPECT_EQ(last->mapTo(keys.card(), QPoint(0, 0)).x(), FormCard::kInset);
}

TEST(FormSection, AnEmptyRowGroupMakesNoRow) {
  FormSection section("Themes");
  section.addRow(row("first"));
  QWidget* group = section.addRowGroup();
  section.addRow(row("last"));
  laidOut(section);
  EXPECT_EQ(section.card()->hairlines().size(), 1u);
  // The row goes in through the group's own layout, without addRow, as a pane does when it
  // rebuilds its rows. The card has to count the group from then on: three shown rows, two
  // hairlines.
  group->layout()->addWidget(row("imported"));
  QApplication::processEvents();
  EXPECT_EQ(section.card()->hairlines().size(), 2u);
}

// Any widget may be marked as a row that insets itself: a label has no
// layout, and is a row like any other.
TEST(FormSection, ALabelMarkedAsARowGroupIsARow) {
  FormSection section("Members");
  section.addRow(row("first"));
  QLabel* note = row("no one yet");
  // The mark is set before the label is added; the label then sits directly in the card, as the
  // parent check below shows.
  note->setProperty("formRowGroup", true);
  section.addRow(note);
  laidOut(section);
  EXPECT_EQ(section.card()->hairlines().size(), 1u);
  EXPECT_EQ(note->parentWidget(), section.card()) << "it insets itself";
}

// Each test gets a fresh fixture, so the counts start at 0. Member order matters: the window
// exists before the sheet it owns, the sheet before the spies that watch it, and in teardown the
// spies go first.
class SheetTest : public ::testing::Test {
 protected:
  SheetTest() { sheet_->setConfirmSaves(true); }

  QWidget window_;
  NVSheet* sheet_ = new NVSheet("Edit Group", "Save", &window_);
  QSignalSpy confirmed_{sheet_, &NVSheet::confirmed};
  QSignalSpy cancelled_{sheet_, &NVSheet::cancelled};
};

TEST_F(SheetTest, ConfirmOnlyWhileAllowedAndEscapeAlwaysCancels) {
  sheet_->show();
  sheet_->setConfirmEnabled(false);
  QTest::mouseClick(sheet_->confirmButton(), Qt::LeftButton);
  // Return and the keypad's Enter are different keys to Qt, so both are tried.
  QTest::keyClick(sheet_, Qt::Key_Return);
  QTest::keyClick(sheet_, Qt::Key_Enter);
  QTest::keyClick(sheet_, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(confirmed_.count(), 0) << "neither a click, Return nor Ctrl+S confirms while it may not";
  QTest::keyClick(sheet_, Qt::Key_Escape);
  EXPECT_EQ(cancelled_.count(), 1);

  // The counters run on from the first half, with no confirm and one cancel so far: three allowed
  // presses make 3, and the Cancel button makes 2.
  sheet_->show();
  sheet_->setConfirmEnabled(true);
  QTest::keyClick(sheet_, Qt::Key_Return);
  QTest::mouseClick(sheet_->confirmButton(), Qt::LeftButton);
  QTest::keyClick(sheet_, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(confirmed_.count(), 3) << "Ctrl+S presses Save";
  EXPECT_TRUE(sheet_->isVisible()) << "confirming closes nothing by itself: the caller does";
  QTest::mouseClick(sheet_->cancelButton(), Qt::LeftButton);
  EXPECT_EQ(cancelled_.count(), 2);
}

TEST_F(SheetTest, CtrlSSavesFromATextBoxButPressesNoButtonThatDoesNotSave) {
  auto* text = new QPlainTextEdit;
  sheet_->content()->addWidget(text);
  sheet_->show();
  // A text box accepts Return, so the key never travels up to the sheet. Ctrl+S means nothing to
  // the box and passes on to its parents.
  QTest::keyClick(text, Qt::Key_Return);
  EXPECT_EQ(confirmed_.count(), 0) << "the text box keeps Return for its lines";
  QTest::keyClick(text, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(confirmed_.count(), 1);
  EXPECT_EQ(text->toPlainText(), "\n");

  QWidget window;
  // This sheet keeps confirmSaves_ at its default of false. It is declared after its parent
  // window, so it is destroyed first and the window does not delete a stack object.
  NVSheet import("Import Hosts", "Import", &window);
  QSignalSpy imported(&import, &NVSheet::confirmed);
  import.show();
  QTest::keyClick(&import, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(imported.count(), 0);
}

// Typing starts in the first field that takes it: not in a read-only,
// disabled or hidden one, and not where the caller put the keyboard itself.
TEST_F(SheetTest, TheKeyboardStartsInTheFirstFieldThatTakesTyping) {
  auto* shown = new QLineEdit("shown");
  shown->setReadOnly(true);
  auto* off = new QLineEdit;
  off->setEnabled(false);
  // Only the parent row is hidden; the field gets no hide() of its own and must still be passed
  // over.
  auto* hiddenRow = new QWidget;
  auto* hidden = new QLineEdit(hiddenRow);
  hiddenRow->hide();
  auto* name = new FormField("Required", false, "name");
  auto* note = new QPlainTextEdit;
  // Adding order decides: four widgets that take no typing come before the name field, and the
  // text box after it would take typing too, so the first match has to win.
  for (QWidget* w : std::initializer_list<QWidget*>{new QLabel("Name"), shown, off, hiddenRow, name, note})
    sheet_->content()->addWidget(w);
  sheet_->show();
  // A window's focusWidget() remembers its focus child even while the window is not active, so the
  // check does not depend on the platform activating it.
  EXPECT_EQ(sheet_->focusWidget(), name);
  QTest::keyClicks(sheet_->focusWidget(), "ops");
  EXPECT_EQ(name->text(), "ops");
  EXPECT_EQ(hidden->text(), "");

  QWidget window;
  NVSheet own("Edit Snippet", "Save", &window);
  auto* first = new QLineEdit;
  auto* chosen = new QPlainTextEdit;
  own.content()->addWidget(first);
  own.content()->addWidget(chosen);
  // Focus set before show() is already recorded in the sheet, and showing must leave it there
  // although an earlier field takes typing.
  chosen->setFocus();
  own.show();
  EXPECT_EQ(own.focusWidget(), chosen);
}

TEST_F(SheetTest, ATallBodyScrollsUnderAFixedTitleAndButtonBar) {
  auto* tall = new QWidget;
  tall->setMinimumHeight(2000);
  sheet_->content()->addWidget(tall);
  sheet_->resize(sheet_->sizeHint());
  laidOut(*sheet_);
  EXPECT_EQ(sheet_->width(), NVSheet::kWidth);
  EXPECT_EQ(sheet_->height(), NVSheet::kIdealHeight);
  EXPECT_EQ(sheet_->minimumHeight(), NVSheet::kMinimumHeight);
  QScrollBar* bar = sheet_->body()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  const QRect title = sheet_->titleLabel()->geometry();
  const QRect buttons = sheet_->buttonBar()->geometry();
  bar->setValue(bar->maximum());
  QApplication::processEvents();
  EXPECT_EQ(sheet_->titleLabel()->geometry(), title);
  EXPECT_EQ(sheet_->buttonBar()->geometry(), buttons);
  // QRect::bottom() is top plus height less 1, so a bar flush with the end of a sheet 620 high has
  // its bottom at 619.
  EXPECT_EQ(buttons.bottom(), sheet_->height() - 1) << "the button bar ends the sheet";
  // At full scroll the body's end lies within the sheet's 620, so a widget 2000 high starts at
  // -1380 or above.
  EXPECT_LT(tall->mapTo(sheet_, QPoint(0, 0)).y(), 0) << "the body moved under the title";
}

// A list of its own, added with a stretch, fills the body rather than
// sitting at its own small height above empty room.
TEST_F(SheetTest, ContentAddedWithAStretchTakesTheFreeHeight) {
  sheet_->content()->addWidget(new FormSection("Fonts"));
  auto* list = new QScrollArea;
  sheet_->content()->addWidget(list, 1);
  sheet_->resize(sheet_->sizeHint());
  laidOut(*sheet_);
  // Half the viewport is a loose bound that leaves room for the section above. The scroll range of
  // 0 then shows that the list grew into free room only and did not push the body past its view.
  const int body = sheet_->body()->viewport()->height();
  EXPECT_GT(list->height(), body / 2) << list->height() << " of " << body;
  EXPECT_EQ(sheet_->body()->verticalScrollBar()->maximum(), 0);
}

TEST(FormRow, LabelColumnRowHeightAndFieldFaces) {
  auto* field = new FormField("Required", false, "group.name");
  FormRow formRow("Name", field);
  laidOut(formRow);
  EXPECT_EQ(formRow.label()->width(), FormRow::kLabelWidth);
  EXPECT_GE(formRow.height(), FormCard::kRowHeight);
  // 14 of inset, 124 of label and 10 of gap put the field at 148.
  EXPECT_EQ(field->geometry().left(), FormCard::kInset + FormRow::kLabelWidth + 10);
  EXPECT_EQ(field->placeholderText(), "Required");
  EXPECT_FALSE(field->hasFrame());
  FormField mono("bastion", true, "group.jump");
  // The face the kit picked, whatever fontconfig says of its pitch.
  EXPECT_TRUE(mono.font().fixedPitch());
  // QFontInfo tells the face really in use, while font() tells only what was asked for.
  EXPECT_EQ(QFontInfo(mono.font()).family(), monospacedFamily());
  EXPECT_NE(QFontInfo(field->font()).family(), monospacedFamily());
  EXPECT_LT(mono.font().pointSizeF(), field->font().pointSizeF()) << "12.5 beside 13.5";
}

}  // namespace
}  // namespace norvo::app_kit
