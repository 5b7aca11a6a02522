// The viewer sheet over a model fed by a played core: banners, text sizes,
// what the toolbar and the More menu offer, closing and the save dialogs,
// and where a new text scrolls.
#include "app/textviewer/file_text_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QScrollBar>
#include <QTest>

#include "app/textviewer/played_text_model.h"
#include "platform/defaults.h"

namespace norvo::app_textviewer {
namespace {

// Holds one model and one view at a time. The `done` callback only counts, so a test can go on
// using the view after it was closed.
class FileTextViewPlayed : public testing::PlayedTextModel {
 protected:
  // The view goes first because it was set up with the base fixture's queue, runner and defaults.
  void TearDown() override {
    view_.reset();
    PlayedTextModel::TearDown();
  }
  // Replaces the model and the view of an earlier call, so a reference it returned before is dead
  // afterwards; tests that open several files go through view_ instead. closed_ keeps counting
  // across calls.
  FileTextView& open(const std::string& name, std::function<void()> share = {},
                     std::size_t offThreadUnits = FileTextBody::Options{}.offThreadUnits) {
    model_ = makeModel(name);
    FileTextView::Setup setup;
    setup.model = model_;
    setup.location = "~/srv";
    setup.share = std::move(share);
    setup.done = [this] { ++closed_; };
    setup.themes = terminalkit::TerminalThemePair(theme(false), theme(true));
    setup.defaults = defaults_;
    // Fixed to light, so the style does not depend on the desktop the test runs on.
    setup.dark = [] { return false; };
    setup.body = {queue_, runner(), offThreadUnits};
    view_ = std::make_unique<FileTextView>(std::move(setup));
    return *view_;
  }
  QStringList menuTexts() {
    // Sends the signal by hand, which refills the menu without popping it up.
    emit view_->moreMenu()->aboutToShow();
    QStringList texts;
    for (QAction* action : view_->moreMenu()->actions()) {
      if (!action->isSeparator()) texts << action->text();
    }
    return texts;
  }
  std::string dialogTitle() const { return view_->dialog().get() ? view_->dialog().get()->title : ""; }
  // Needs an open dialog. The content is copied and the dialog cleared before the action runs,
  // because the action may lead to a new dialog, which a later clear would wipe out.
  void answerDialog(const std::string& action) {
    const auto content = *view_->dialog().get();
    view_->dialog().clear();
    for (const auto& a : content.actions) {
      if (a.title == action) a.run("");
    }
  }
  // Inserts at the cursor as typing does, then lets pending events run so the buttons have caught
  // up.
  void type(const QString& text) {
    view_->body()->insertPlainText(text);
    QApplication::processEvents();
  }

  std::shared_ptr<textviewer::FileTextModel> model_;
  std::unique_ptr<FileTextView> view_;
  int closed_ = 0;
};

TEST_F(FileTextViewPlayed, ReturnInTheFindFieldMovesToTheNextMatch) {
  FileTextView& view = open("finds.txt");
  loadInto(*model_, "x one x two x\n");
  view.show();
  view.showFind();
  QApplication::processEvents();
  QTest::keyClicks(view.findField(), QStringLiteral("x"));
  // Typing selects the first "x", at 0 with the cursor at the start; Return must reach the one at
  // 6. Were Previous pressed as well, the selection would return to 0 and the comparison fail.
  const int first = view.body()->textCursor().selectionStart();
  QTest::keyClick(view.findField(), Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_GT(view.body()->textCursor().selectionStart(), first) << "the next match, not back to the same one";
}

TEST_F(FileTextViewPlayed, BannersSayWhichEndOfACutFileIsShown) {
  struct Case {
    const char* name;
    std::int64_t offset, size;
    const char* banner;
  };
  // The text loaded is always 4 bytes, so offset and size alone decide what is cut: 0 + 4 falls
  // short of 20,000,000, which cuts the end, while 1,000 + 4 meets 1,004, which cuts only the
  // start.
  const Case cases[] = {
      {"whole.txt", 0, 4, ""},
      {"big.txt", 0, 20'000'000, "Showing the first 8.4 MB of 20 MB."},
      {"tail.txt", 1'000, 1'004, "Showing the last 8.4 MB of 1 kB; line numbers count from there."},
  };
  for (const auto& c : cases) {
    open(c.name);
    loadInto(*model_, "abc\n", c.offset, c.size);
    EXPECT_EQ(FileTextView::bannerText(*model_), c.banner) << c.name;
    // The view is not shown here, so isVisible() would be false throughout; isVisibleTo() tells
    // what would show with it.
    EXPECT_EQ(view_->banner()->isVisibleTo(view_.get()), *c.banner != 0) << c.name;
  }
  // Both ends cut: the last window's banner.
  open("both.txt");
  // The text covers bytes 10 to 14 of 100, leaving some out on both sides.
  loadInto(*model_, "abc\n", 10, 100);
  EXPECT_TRUE(model_->cutStart() && model_->cutEnd());
  EXPECT_TRUE(FileTextView::bannerText(*model_).starts_with("Showing the last "));
}

TEST_F(FileTextViewPlayed, TextSizesStepRoundAndStayWithinNineToThirtySix) {
  auto& view = open("a.txt");
  EXPECT_EQ(view.textSize(), 13);  // nothing stored
  struct Case {
    double from;
    void (FileTextView::*command)();
    double to;
  };
  // At the limits a step changes nothing: 36 + 1 is cut back to 36. From 12.5 the steps give 13.5
  // and 11.5, which round away from zero to 14 and 12.
  const Case cases[] = {{36, &FileTextView::bigger, 36}, {9, &FileTextView::smaller, 9},
                        {12.5, &FileTextView::bigger, 14}, {12.5, &FileTextView::smaller, 12},
                        {30, &FileTextView::actualSize, 13}};
  for (const auto& c : cases) {
    // Written straight to the defaults, as setTextSize() would round 12.5 before the command sees
    // it.
    defaults_->setDouble(FileTextView::kTextSizeKey, c.from);
    (view.*c.command)();
    EXPECT_EQ(view.textSize(), c.to) << c.from;
  }
  for (const auto& [pinched, kept] : {std::pair{40.2, 36.0}, {8.7, 9.0}, {16.5, 17.0}}) {
    view.setTextSize(pinched);
    EXPECT_EQ(view.textSize(), kept) << pinched;
    // The size must also have reached the model, which happens through refresh().
    EXPECT_EQ(model_->style()->size, kept);
  }
}

TEST_F(FileTextViewPlayed, SaveStandsWhereEditStoodAndTheMenuOffersWhatApplies) {
  auto& view = open("a.txt");
  EXPECT_TRUE(view.spinner()->isVisibleTo(&view));
  loadInto(*model_, "abc\n");
  EXPECT_FALSE(view.spinner()->isVisibleTo(&view));
  EXPECT_TRUE(view.editAction()->isVisible());
  EXPECT_FALSE(view.saveAction()->isVisible());
  EXPECT_FALSE(menuTexts().contains("Download to Downloads"));
  EXPECT_FALSE(menuTexts().contains("Not editable: its bytes are not plain UTF-8 text"));
  EXPECT_EQ(menuTexts().last(), "~/srv · 4 bytes");

  view.editAction()->trigger();
  EXPECT_FALSE(view.editAction()->isVisible());
  EXPECT_FALSE(view.followAction()->isVisible());
  EXPECT_TRUE(view.saveAction()->isVisible());
  EXPECT_FALSE(view.saveAction()->isEnabled());  // clean
  type("x");
  EXPECT_TRUE(view.saveAction()->isEnabled());
  EXPECT_TRUE(menuTexts().contains("Revert to Saved"));
  // The write stays unanswered until answerWrite(), which lets the test look at the state in
  // between.
  view.saveAction()->trigger();
  EXPECT_FALSE(view.saveAction()->isEnabled());  // saving
  EXPECT_EQ(view.saveAction()->text(), "Saving…");
  answerWrite(false);
  EXPECT_FALSE(model_->dirty());

  // Bytes that are not UTF-8: the note, and no Edit. A cut file shows no note.
  open("b.txt", [] {});
  // The byte 0xFF cannot occur in UTF-8, so this whole file can be shown but not edited.
  loadInto(*model_, "a\xFF\n");
  EXPECT_FALSE(view_->editAction()->isVisible());
  EXPECT_TRUE(menuTexts().contains("Not editable: its bytes are not plain UTF-8 text"));
  EXPECT_TRUE(menuTexts().contains("Download to Downloads"));
  open("c.txt");
  // The same bytes, but cut at 3 of 100: the cut alone rules out editing, so the note about bytes
  // must stay away.
  loadInto(*model_, "a\xFF\n", 0, 100);
  EXPECT_FALSE(menuTexts().contains("Not editable: its bytes are not plain UTF-8 text"));
}

TEST_F(FileTextViewPlayed, DoneClosesACleanModelAndAsksForADirtyOneWhoseSaveMeetsAConflict) {
  auto& view = open("notes.txt");
  loadInto(*model_, "abc\n");
  view.closeAsked();
  EXPECT_EQ(closed_, 1);

  model_->setEditing(true);
  QApplication::processEvents();
  type("x");
  view.closeAsked();
  EXPECT_EQ(closed_, 1);
  EXPECT_EQ(dialogTitle(), "Save the changes to \u201Cnotes.txt\u201D?");
  // The close has to survive the conflict: the plain write is refused, Save Anyway writes again
  // with force, and only that answer raises closed_ from 1 to 2.
  answerDialog("Save");
  answerWrite(true);
  EXPECT_EQ(dialogTitle(), "\u201Cnotes.txt\u201D changed on the host");
  EXPECT_EQ(view_->dialog().get()->kicker, "~/srv");
  EXPECT_EQ(closed_, 0 + 1);
  answerDialog("Save Anyway");
  EXPECT_TRUE(lastWriteForced());
  EXPECT_EQ(closed_, 1);  // not before it is saved
  answerWrite(false);
  EXPECT_EQ(closed_, 2);
}

TEST_F(FileTextViewPlayed, ALogScrollsToItsEndOnNewTextAnotherFileOnlyWhileFollowing) {
  std::string lines;
  for (int i = 0; i < 400; ++i) lines += "line " + std::to_string(i) + "\n";
  // The same text under two names; neither model is told to follow, so the log must scroll by its
  // kind alone.
  for (const auto& [name, scrolls] : {std::pair{"app.log", true}, {"notes.txt", false}}) {
    auto& view = open(name);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    loadInto(*model_, lines);
    auto* bar = view.body()->verticalScrollBar();
    // Without something to scroll, value and maximum would both be 0 and the next check would mean
    // nothing.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value() == bar->maximum(), scrolls) << name;
  }
}

TEST_F(FileTextViewPlayed, ALogMadeOnThePoolShowsTheBusyBarThenScrollsToItsEndOnceShown) {
  std::string lines;
  for (int i = 0; i < 400; ++i) lines += "line " + std::to_string(i) + "\n";
  auto& view = open("app.log", {}, 64);  // from 64 units on, texts are made on the pool
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  // The text has 3,490 characters, far above the limit of 64, so the body leaves its document to
  // the pool.
  loadInto(*model_, lines);  // the model's build is in; the body's document is not made yet
  EXPECT_TRUE(view.body()->replacing());
  EXPECT_TRUE(view.spinner()->isVisibleTo(&view));
  // Only now does the body get its document; scrolling at the time of the load would have moved to
  // the end of the old, empty text.
  runBuilds();
  QApplication::processEvents();
  auto* bar = view.body()->verticalScrollBar();
  EXPECT_FALSE(view.spinner()->isVisibleTo(&view));
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
}

}  // namespace
}  // namespace norvo::app_textviewer
