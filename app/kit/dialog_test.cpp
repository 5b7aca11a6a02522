/*
 * Puts real widgets on screen, drives them with synthetic clicks and keys, and checks which
 * callback a dialog was answered with. Contents built by content() append to a log, so comparing
 * the whole list shows both who was called and that nobody was called twice. The first tests use a
 * card by itself with a dismiss callback of their own. The fixture and the tests after it go
 * through an item and a sheet, where setting or clearing the item opens and closes a window; they
 * wait on the event loop before looking at the result.
 */
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>

#include "app/kit/dialog_sheet.h"
#include "app/kit/dialog_view.h"

namespace norvo::app_kit {
namespace {

using kit::DialogContent;
using Kind = DialogContent::Action::Kind;

// What a dialog was answered with, in call order.
struct Answers {
  // An entry reads "A.run.Rename:notes.txt" or "A.cancel". The part after the colon is the text
  // handed to run, empty when the card has no field.
  std::vector<std::string> calls;
  int count(const std::string& call) const { return static_cast<int>(std::count(calls.begin(), calls.end(), call)); }
};

// The callbacks hold a reference to answers, and a card may still cancel in its destructor, so the
// Answers object has to outlive every card and sheet made from this content.
DialogContent content(Answers& answers, const std::string& name, std::vector<std::string> actions = {"OK"}) {
  DialogContent c(DialogContent::Glyph{"!", DialogContent::Tone::kError}, name);
  for (const std::string& action : actions) {
    // Every action gets the same kind, so when Return picks the last one, it is its position that
    // decides and not its look.
    c.actions.push_back({action, Kind::kSecondary, [&answers, name, action](const std::string& text) {
                           answers.calls.push_back(name + ".run." + action + ":" + text);
                         }});
  }
  c.cancel = [&answers, name] { answers.calls.push_back(name + ".cancel"); };
  return c;
}

// Relies on the object name that NVDialog::build() gives each button, "dialog.button." and the
// title. Returns null when the card has no button with that title.
QPushButton* button(QWidget* card, const QString& title) {
  return card->findChild<QPushButton*>("dialog.button." + title);
}

TEST(NVDialog, ReturnInTheEntryChoosesTheLastActionWithTheText) {
  Answers answers;
  DialogContent c = content(answers, "A", {"Cancel", "Rename"});
  c.field = DialogContent::Field{};
  c.field->initial = "notes.txt";
  int dismissed = 0;
  NVDialog card(c, [&] { ++dismissed; });
  card.show();
  ASSERT_NE(card.entry(), nullptr);
  // The line edit does not accept Return, so the event climbs to the card, whose keyPressEvent()
  // picks the last action, here Rename.
  QTest::keyClick(card.entry(), Qt::Key_Return);
  EXPECT_EQ(answers.calls, std::vector<std::string>{"A.run.Rename:notes.txt"});
  EXPECT_EQ(dismissed, 1);
  QTest::keyClick(card.entry(), Qt::Key_Return);  // answered once only
  // Hiding would cancel an unanswered card; after an answer it must add nothing to the log.
  card.hide();
  EXPECT_EQ(answers.calls.size(), 1u);
}

TEST(NVDialog, TheEntryComesWithItsChosenPartSelected) {
  // The selected part is counted in bytes of the text: the "é" is two.
  const struct {
    // Unset selects everything, and so does a count past the end: 40 is more than the 12 bytes of
    // the name. The 8 bytes in the middle case cover r, é, s, u, m, é, which are 6 characters on
    // screen.
    std::optional<std::size_t> selected;
    QString shown;
  } cases[] = {{std::nullopt, "résumé.txt"}, {8, "résumé"}, {40, "résumé.txt"}};
  for (const auto& c : cases) {
    Answers answers;
    DialogContent d = content(answers, "A", {"Cancel", "Rename"});
    d.field = DialogContent::Field{};
    d.field->initial = "r\u00E9sum\u00E9.txt";
    d.field->selected = c.selected;
    NVDialog card(d, [] {});
    card.show();
    ASSERT_NE(card.entry(), nullptr);
    EXPECT_EQ(card.entry()->selectedText(), c.shown);
    // Typing replaces only the selection.
    QTest::keyClicks(card.entry(), "cv");
    EXPECT_EQ(card.entry()->text(), c.shown == "résumé" ? QString("cv.txt") : QString("cv"));
    card.hide();
  }
}

// Return is swallowed when there is no action to choose. Escape goes once to the entry and once to
// the card itself, and the second finds the dialog ended, so cancel and dismiss each run a single
// time.
TEST(NVDialog, WithoutActionsEscapeCancelsOnceAndReturnDoesNothing) {
  Answers answers;
  DialogContent c = content(answers, "A", {});
  c.field = DialogContent::Field{};
  int dismissed = 0;
  NVDialog card(c, [&] { ++dismissed; });
  card.show();
  EXPECT_TRUE(card.buttons().empty());
  QTest::keyClick(card.entry(), Qt::Key_Return);
  EXPECT_TRUE(answers.calls.empty());
  QTest::keyClick(card.entry(), Qt::Key_Escape);
  QTest::keyClick(&card, Qt::Key_Escape);
  card.hide();
  EXPECT_EQ(answers.calls, std::vector<std::string>{"A.cancel"});
  EXPECT_EQ(dismissed, 1);
}

TEST(NVDialog, ButtonsRunTheirActionsWithAnEmptyTextWithoutAField) {
  Answers answers;
  NVDialog card(content(answers, "A", {"Skip", "Replace"}), [] {});
  card.show();
  EXPECT_EQ(card.entry(), nullptr);
  ASSERT_NE(button(&card, "Skip"), nullptr);
  QTest::mouseClick(button(&card, "Skip"), Qt::LeftButton);
  EXPECT_EQ(answers.calls, std::vector<std::string>{"A.run.Skip:"});
}

TEST(NVDialog, UnansweredCardCancelsWhenItGoes) {
  Answers answers;
  {
    NVDialog card(content(answers, "A"), [] {});
    card.show();
    // A hide asked for by the program ends the dialog at once. The second hide and the destructor
    // then find it ended, which is why the log holds one cancel and not three.
    card.hide();
    card.show();
    card.hide();
  }
  EXPECT_EQ(answers.calls, std::vector<std::string>{"A.cancel"});
}

TEST(NVDialog, SecureFieldHidesTheTextAndTheCheckBoxTicksTheSharedBox) {
  Answers answers;
  DialogContent c = content(answers, "A");
  c.field = DialogContent::Field{};
  c.field->secure = true;
  c.check = DialogContent::Check{"Remember"};
  NVDialog card(c, [] {});
  card.show();
  EXPECT_EQ(card.entry()->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(card.entry()->inputMethodHints() & Qt::ImhHiddenText);
  QTest::keyClicks(card.entry(), "hunter2");
  // The masking character depends on the style, so the text is compared with seven copies of its
  // own first character, one for each letter typed.
  EXPECT_EQ(card.entry()->displayText(), QString(7, card.entry()->displayText().at(0)));
  EXPECT_NE(card.entry()->displayText(), "hunter2");

  QCheckBox* check = card.checkBox();
  ASSERT_NE(check, nullptr);
  // Aims near the left edge, where the indicator is: the layout may make the check box wider than
  // the part that reacts to clicks.
  QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(6, check->height() / 2));
  // The card works on its own copy of the content, yet the tick shows up in c, because copies
  // share one box.
  EXPECT_TRUE(c.check->box->on);
  QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(6, check->height() / 2));
  EXPECT_FALSE(c.check->box->on);
  EXPECT_FALSE(check->isChecked());
}

TEST(NVDialog, CardIs470WideAndLongTextMakesItTaller) {
  Answers answers;
  DialogContent shortOne = content(answers, "Short");
  // The title ends up as 60 letters, a space and 239 letters, 300 characters in all, so it has to
  // take several lines.
  DialogContent longOne = content(answers, std::string(300, 'x').replace(0, 300, std::string(60, 'w') + " " + std::string(239, 'o')));
  longOne.paragraphs = {std::string(40, 'a') + " and a long paragraph that runs on and on over many lines, word after word, "
                                               "well past what one line of a 470 point card can hold, and then some more."};
  NVDialog a(shortOne, [] {});
  NVDialog b(longOne, [] {});
  EXPECT_EQ(a.width(), 470);
  EXPECT_EQ(b.width(), 470);
  EXPECT_EQ(b.maximumWidth(), 470);
  EXPECT_GT(b.height(), a.height() + 40);
  EXPECT_EQ(a.objectName(), "dialog.card");

  // A fingerprint has no spaces: it wraps anywhere and its row grows.
  DialogContent withDetail = content(answers, "Key");
  // The value is 87 characters without a space, so wrapping at words alone could not break it.
  withDetail.details = {{"Presented", "SHA256:" + std::string(80, 'Z'), true}};
  NVDialog c(withDetail, [] {});
  c.show();
  // Lets the pending layout run, so that the height read below is the one on screen.
  QApplication::processEvents();
  auto* value = c.findChild<QTextEdit*>();
  ASSERT_NE(value, nullptr);
  EXPECT_GE(value->height(), 2 * QFontMetrics(value->font()).height());
  EXPECT_EQ(value->toPlainText().toStdString(), "SHA256:" + std::string(80, 'Z'));
  EXPECT_NE(a.findChild<QWidget*>("dialog.icon"), nullptr);
}

TEST(NVDialog, AClickedQuoteCopiesWithCtrlCAndReturnStillAnswers) {
  // Keys go where the keyboard is, as the window system sends them.
  const auto press = [](int key, Qt::KeyboardModifiers mods = {}) {
    QWidget* to = QApplication::focusWidget();
    // A failed assertion returns from this lambda only; the test itself carries on with the
    // failure recorded.
    ASSERT_NE(to, nullptr);
    QTest::keyClick(to, static_cast<Qt::Key>(key), mods);
  };
  Answers answers;
  DialogContent c = content(answers, "Add", {"Done"});
  c.quote = "KPRNYDWR-VGQPTJ-JS3FLF";
  NVDialog card(c, [] {});
  card.show();
  // Without an active window there is no focus widget, and press() would have nowhere to send its
  // keys.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&card));
  auto* quote = card.findChild<QTextEdit*>("dialog.quote");
  ASSERT_NE(quote, nullptr);
  // Emptied first, so a text left from before cannot make the comparison pass.
  QApplication::clipboard()->clear();
  // A text edit takes its mouse events on the viewport. The click also moves the keyboard to the
  // quote, which the key presses below depend on.
  QTest::mouseClick(quote->viewport(), Qt::LeftButton, {}, QPoint(4, 4));
  press(Qt::Key_A, Qt::ControlModifier);
  press(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "KPRNYDWR-VGQPTJ-JS3FLF");
  press(Qt::Key_Return);
  EXPECT_EQ(answers.calls, std::vector<std::string>{"Add.run.Done:"});
}

// An asking view with its item and sheet, shown.
class Asker : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(600, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    sheet = new DialogSheet(&window, item);
  }
  // Runs before the fixture's members are destroyed, so a cancel caused by deleting the sheet
  // still finds answers alive.
  void TearDown() override {
    delete sheet;  // null when a test deleted it
    QApplication::processEvents();
  }

  // Waits for the sheet to show the dialog titled `title`.
  bool showing(const std::string& title) {
    // Runs the event loop until the condition holds or the wait times out. The title is part of
    // the condition because, while one dialog replaces another, the old card may still be there.
    return QTest::qWaitFor([&] {
      return sheet->card() != nullptr && sheet->sheet()->isVisible() && sheet->card()->content().title == title;
    });
  }
  bool idle() {
    // Also true before anything has opened, so it says something only after showing() has
    // succeeded.
    return QTest::qWaitFor([&] { return sheet->sheet() == nullptr || !sheet->sheet()->isVisible(); });
  }

  QWidget window;
  kit::DialogItem item;
  DialogSheet* sheet = nullptr;
  Answers answers;
};

TEST_F(Asker, SettingTheItemOpensAWindowModalSheetOverTheAskersWindow) {
  item.set(content(answers, "A"));
  ASSERT_TRUE(showing("A"));
  EXPECT_EQ(sheet->sheet()->windowModality(), Qt::WindowModal);
  EXPECT_EQ(sheet->sheet()->parentWidget(), &window);
  EXPECT_EQ(sheet->sheet()->width(), 470);

  QTest::mouseClick(button(sheet->card(), "OK"), Qt::LeftButton);
  // Read without waiting: the item must be empty by the time the click returns, before the window
  // has finished closing.
  EXPECT_FALSE(item.get());
  ASSERT_TRUE(idle());
  EXPECT_EQ(answers.calls, std::vector<std::string>{"A.run.OK:"});
}

TEST_F(Asker, ReplacingAClosesItWithItsCancelThenOpensB) {
  item.set(content(answers, "A"));
  ASSERT_TRUE(showing("A"));
  // Guarded, because the first card may be destroyed before B appears; the pointer then turns null
  // instead of dangling.
  QPointer<NVDialog> first = sheet->card();
  item.set(content(answers, "B"));
  ASSERT_TRUE(showing("B"));
  EXPECT_TRUE(first.isNull() || !first->isVisible());
  EXPECT_EQ(answers.calls, std::vector<std::string>{"A.cancel"});

  item.clear();  // emptying the item closes B unanswered
  ASSERT_TRUE(idle());
  EXPECT_EQ(answers.calls, (std::vector<std::string>{"A.cancel", "B.cancel"}));
}

TEST_F(Asker, ARunThatHandsOverBGetsB) {
  DialogContent a = content(answers, "A", {"Next"});
  // Replaces the run made by content(), so the log reads "A.run" with neither title nor text. The
  // card calls dismiss before run, so B is set after A has been dismissed, and A is not cancelled
  // on top of its answer.
  a.actions[0].run = [this](const std::string&) {
    answers.calls.push_back("A.run");
    item.set(content(answers, "B"));
  };
  item.set(a);
  ASSERT_TRUE(showing("A"));
  QTest::mouseClick(button(sheet->card(), "Next"), Qt::LeftButton);
  ASSERT_TRUE(showing("B"));
  EXPECT_EQ(answers.calls, std::vector<std::string>{"A.run"});
  QTest::keyClick(sheet->card(), Qt::Key_Escape);
  ASSERT_TRUE(idle());
  EXPECT_EQ(answers.calls, (std::vector<std::string>{"A.run", "B.cancel"}));
  EXPECT_FALSE(item.get());
}

TEST_F(Asker, TheSameIdChangesNothingOnScreen) {
  DialogContent a = content(answers, "A");
  item.set(a);
  ASSERT_TRUE(showing("A"));
  QDialog* shown = sheet->sheet();
  // Editing the title leaves the identity of a as it was, so the second set counts as the dialog
  // already shown and the old title stays.
  a.title = "A edited";
  item.set(a);
  QApplication::processEvents();
  EXPECT_EQ(sheet->sheet(), shown);
  EXPECT_EQ(sheet->card()->content().title, "A");
  EXPECT_TRUE(answers.calls.empty());
}

TEST_F(Asker, EscapeOnTheSheetWindowCancelsOnce) {
  item.set(content(answers, "A", {}));
  ASSERT_TRUE(showing("A"));
  // Sent to the window and not to the card, so the key has to be passed on to end the dialog.
  QTest::keyClick(sheet->sheet(), Qt::Key_Escape);
  ASSERT_TRUE(idle());
  EXPECT_EQ(answers.calls, std::vector<std::string>{"A.cancel"});
  EXPECT_FALSE(item.get());
}

TEST_F(Asker, ASheetThatGoesAwayWithItsAskerCancelsTheDialogOnScreen) {
  item.set(content(answers, "A"));
  ASSERT_TRUE(showing("A"));
  // No events are processed before the check, so the cancel has to come from the deletion itself.
  delete sheet;
  sheet = nullptr;
  EXPECT_EQ(answers.calls, std::vector<std::string>{"A.cancel"});
}

TEST(DialogSheetAppearing, AContentWaitingBeforeTheAskerShowsOpensOnFirstAppearance) {
  Answers answers;
  QWidget window;
  kit::DialogItem item;
  item.set(content(answers, "Early"));
  // Declared last and so destroyed first, while the window, the item and the log it refers to
  // still exist.
  DialogSheet sheet(&window, item);
  QApplication::processEvents();
  EXPECT_EQ(sheet.card(), nullptr);
  window.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.card() != nullptr && sheet.sheet()->isVisible(); }));
  QTest::keyClick(sheet.card(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.sheet() == nullptr; }));
  EXPECT_EQ(answers.calls, std::vector<std::string>{"Early.run.OK:"});
}

}  // namespace
}  // namespace norvo::app_kit
