// The text body and its ruler over a model fed by a played core: positions
// equal the model's UTF-16 offsets, builds go in by generation, edits are
// recoloured once after a pause on a clock the test moves, restyling and
// pinches, and what the ruler numbers.
#include "app/textviewer/file_text_body.h"

#include <gtest/gtest.h>

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

#include "app/textviewer/played_text_model.h"
#include "textviewer/file_ruler_lines.h"
#include "textviewer/utf8_text.h"

namespace norvo::app_textviewer {
namespace {

using namespace std::chrono_literals;

class FileTextBodyPlayed : public testing::PlayedTextModel {
 protected:
  void SetUp() override {
    PlayedTextModel::SetUp();
    model_ = makeModel("notes.sh");
    body_ = std::make_unique<FileTextBody>(FileTextBody::Options{queue_, runner()}, nullptr);
    body_->resize(600, 400);
  }
  void TearDown() override {
    body_.reset();
    PlayedTextModel::TearDown();
  }
  void show(const textviewer::FileTextStyle& now) {
    body_->update(model_, now, [this](double size) { zooms_.push_back(size); });
  }
  void typeAtEnd(const QString& text) {
    auto cursor = body_->textCursor();
    cursor.movePosition(QTextCursor::End);
    body_->setTextCursor(cursor);
    body_->insertPlainText(text);
  }

  std::shared_ptr<textviewer::FileTextModel> model_;
  std::unique_ptr<FileTextBody> body_;
  std::vector<double> zooms_;
};

TEST_F(FileTextBodyPlayed, PositionsAreTheModelsOffsetsAndOnlyLineFeedsNumberLines) {
  // CR LF, a line separator inside a line and a paragraph separator that Qt starts a block at.
  const std::string file = "a\r\nb\xE2\x80\xA8" "c\xE2\x80\xA9" "d\ne";
  loadInto(*model_, file);
  show(style());
  body_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(body_.get()));
  const std::u16string units = u"a\r\nb\u2028c\u2029d\ne";
  EXPECT_EQ(model_->content()->text, units);
  EXPECT_EQ(body_->document()->characterCount() - 1, static_cast<int>(units.size()));
  EXPECT_EQ(body_->text(), units);  // what a save would write
  EXPECT_EQ(body_->document()->findBlock(7).position(), 7);  // "d" starts a block but no line
  EXPECT_EQ(model_->lineStarts(), (std::vector<std::int64_t>{0, 3, 9}));
  body_->ruler()->repaint();
  std::vector<std::int64_t> numbers;
  for (const auto& [number, baseline] : body_->ruler()->drawn()) numbers.push_back(number);
  EXPECT_EQ(numbers, (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(FileTextBodyPlayed, BuildsGoInByGenerationAndGrowthOnlyAppends) {
  show(style());
  EXPECT_TRUE(body_->document()->isEmpty());
  loadInto(*model_, "one\ntwo\n");
  show(style());
  EXPECT_EQ(body_->toPlainText(), "one\ntwo\n");
  const int revision = body_->document()->revision();
  show(style());  // nothing new
  EXPECT_EQ(body_->document()->revision(), revision);

  // Growth while following: the selection and the scroll stay.
  auto task = model_->follow();
  model_->setFollowing(true);
  auto cursor = body_->textCursor();
  cursor.setPosition(1);
  cursor.setPosition(3, QTextCursor::KeepAnchor);
  body_->setTextCursor(cursor);
  const int scrolled = body_->verticalScrollBar()->value();
  queue_->advance(textviewer::kFollowEvery);
  answerRead("three\n", 8, 14);
  runBuilds();
  show(style());
  EXPECT_EQ(body_->toPlainText(), "one\ntwo\nthree\n");
  EXPECT_EQ(body_->textCursor().selectedText(), "ne");
  EXPECT_EQ(body_->verticalScrollBar()->value(), scrolled);
  EXPECT_EQ(body_->text(), u"one\ntwo\nthree\n");
}

TEST_F(FileTextBodyPlayed, ALargeTextIsMadeOnThePoolAndWhatGrowsMeanwhileGoesOnAfterIt) {
  FileTextBody::Options options{queue_, runner()};
  options.offThreadUnits = 8;  // every text from 8 units on is "large"
  body_ = std::make_unique<FileTextBody>(options, nullptr);
  body_->resize(600, 400);
  QSignalSpy replaced(body_.get(), &FileTextBody::replaced);
  loadInto(*model_, "small\n");
  show(style());
  EXPECT_EQ(body_->toPlainText(), "small\n");  // made on the main thread
  EXPECT_EQ(replaced.count(), 0);

  // A large text with CR LF, U+2028 and U+2029: the small one stays,
  // read-only even while editing, until the pool has made the new one.
  const std::string file = "a\r\nb\xE2\x80\xA8" "c\xE2\x80\xA9" "d\ne\n";
  model_->setEditing(true);
  loadInto(*model_, file);  // runs the model's build; the body has not asked yet
  show(style());
  EXPECT_TRUE(body_->replacing());
  EXPECT_TRUE(body_->isReadOnly());
  EXPECT_EQ(body_->toPlainText(), "small\n");
  ASSERT_EQ(jobs_.size(), 1U);

  // The file grows before the document is ready: only the model's build runs.
  model_->setEditing(false);
  auto task = model_->follow();
  model_->setFollowing(true);
  queue_->advance(textviewer::kFollowEvery);
  answerRead("tail\n", static_cast<std::int64_t>(file.size()), static_cast<std::int64_t>(file.size()) + 5);
  ASSERT_EQ(jobs_.size(), 2U);
  auto made = std::move(jobs_.front());
  jobs_.erase(jobs_.begin());
  runBuilds();
  show(style());
  EXPECT_EQ(body_->toPlainText(), "small\n");

  made();
  queue_->runPending();
  EXPECT_FALSE(body_->replacing());
  EXPECT_EQ(replaced.count(), 1);
  EXPECT_EQ(body_->generation(), model_->generation());
  EXPECT_EQ(body_->text(), u"a\r\nb\u2028c\u2029d\ne\ntail\n");
  EXPECT_EQ(body_->document()->findBlock(7).position(), 7);
  EXPECT_EQ(body_->ruler()->lineStarts, model_->lineStarts());
  EXPECT_EQ(model_->lineStarts(), (std::vector<std::int64_t>{0, 3, 9, 11}));
  runBuilds();  // the old text is taken apart on the pool

  // The swapped-in document edits and undoes like the first.
  model_->setEditing(true);
  show(style());
  EXPECT_FALSE(body_->isReadOnly());
  typeAtEnd("z");
  EXPECT_TRUE(model_->dirty());
  EXPECT_EQ(body_->ruler()->lineStarts.back(), 16);
  body_->undo();
  EXPECT_EQ(body_->text(), u"a\r\nb\u2028c\u2029d\ne\ntail\n");
}

TEST_F(FileTextBodyPlayed, ATextMadeOnARealPoolThreadIsShownAndTheOldOneTakenApartThere) {
  body_ = std::make_unique<FileTextBody>(FileTextBody::Options{queue_, textviewer::runOnBuildPool, 8}, nullptr);
  body_->resize(600, 400);
  body_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(body_.get()));
  for (const std::string file : {"first\r\nfile\n", "second\xE2\x80\xA9" "file\n"}) {
    loadInto(*model_, file);
    show(style());
    ASSERT_TRUE(queue_->runUntil([this] { return !body_->replacing(); }, 10s));
    QApplication::processEvents();
    EXPECT_EQ(body_->text(), textviewer::decodeUTF8(file).text);
    EXPECT_EQ(body_->document()->thread(), body_->thread());
  }
  body_->ruler()->repaint();
  EXPECT_FALSE(body_->ruler()->drawn().empty());
}

TEST_F(FileTextBodyPlayed, EditsAreRecolouredOnceAfterAPauseAndAStaleRecolouringPaintsNothing) {
  loadInto(*model_, "echo one\n");
  model_->setEditing(true);
  show(style());
  const int painted = body_->paints();
  for (const char* typed : {"x", "y", "z"}) {
    typeAtEnd(typed);
    queue_->advance(100ms);
    runBuilds();
  }
  EXPECT_TRUE(model_->dirty());
  EXPECT_EQ(body_->paints(), painted);
  queue_->advance(200ms);  // 0.3 s after the last edit
  runBuilds();
  EXPECT_EQ(body_->paints(), painted + 1);
  EXPECT_EQ(model_->lineStarts(), (std::vector<std::int64_t>{0, 9}));

  // An edit while the background work runs: that work paints nothing.
  typeAtEnd("\n");
  queue_->advance(300ms);  // the work is handed to the pool
  ASSERT_EQ(jobs_.size(), 1U);
  typeAtEnd("w");
  runBuilds();
  EXPECT_EQ(body_->paints(), painted + 1);
  queue_->advance(300ms);
  runBuilds();
  EXPECT_EQ(body_->paints(), painted + 2);
  EXPECT_EQ(model_->lineStarts(), (std::vector<std::int64_t>{0, 9, 13}));
}

TEST_F(FileTextBodyPlayed, ThemeChangesRecolourWithoutARebuildAndSizeChangesOnlyTheFont) {
  loadInto(*model_, "# note\necho 1\n");
  show(style(false));
  const auto generation = model_->generation();
  const int painted = body_->paints();
  show(style(false, 20));
  runBuilds();
  EXPECT_EQ(body_->font().pointSizeF(), 20);
  EXPECT_EQ(body_->paints(), painted);
  show(style(true, 20));
  queue_->runPending();  // the recolouring starts without a pause
  EXPECT_TRUE(jobs_.empty());  // the spans still fit the text: only the colours change
  runBuilds();
  EXPECT_EQ(body_->paints(), painted + 1);
  EXPECT_EQ(model_->generation(), generation);
  EXPECT_EQ(body_->palette().color(QPalette::Base), QColor(0x20, 0x20, 0x20));
}

TEST_F(FileTextBodyPlayed, APinchAsksForTheScaledSizeOnlyWhenItDiffers) {
  loadInto(*model_, "x\n");
  show(style(false, 14));
  body_->pinch(true, 1.0);
  body_->pinch(false, 1.5);
  EXPECT_EQ(zooms_, (std::vector<double>{21}));
}

TEST_F(FileTextBodyPlayed, TheRulerNumbersFirstVisualLinesWidensAtOneHundredAndRedrawsOnScroll) {
  show(style());
  body_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(body_.get()));
  const int twoDigits = body_->ruler()->thickness();
  EXPECT_TRUE(body_->ruler()->drawn().empty());

  std::string file = std::string(300, 'w') + "\n";  // wraps over several visual lines
  for (int i = 2; i <= 99; ++i) file += std::to_string(i) + "\n";
  loadInto(*model_, file);
  show(style());
  EXPECT_EQ(body_->ruler()->thickness(), twoDigits);
  body_->ruler()->repaint();
  const auto& drawn = body_->ruler()->drawn();
  ASSERT_GE(drawn.size(), 2U);
  EXPECT_EQ(drawn[0].first, 1);
  EXPECT_EQ(drawn[1].first, 2);
  EXPECT_GT(body_->document()->firstBlock().layout()->lineCount(), 2);
  EXPECT_GT(drawn[1].second - drawn[0].second, 2 * QFontMetrics(body_->font()).height());

  // Scrolling alone redraws the numbers.
  const int draws = body_->ruler()->draws();
  body_->verticalScrollBar()->setValue(body_->verticalScrollBar()->maximum());
  QApplication::processEvents();
  EXPECT_GT(body_->ruler()->draws(), draws);
  EXPECT_EQ(body_->ruler()->drawn().back().first, 99);

  loadInto(*model_, file + "100\n");
  show(style());
  EXPECT_GT(body_->ruler()->thickness(), twoDigits);
}

TEST_F(FileTextBodyPlayed, WithoutAStyleTheRulerDrawsNothingNotEvenItsBackground) {
  body_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(body_.get()));
  const QColor background(0xFA, 0xFA, 0xFA);
  EXPECT_NE(body_->ruler()->grab().toImage().pixelColor(5, 5), background);
  show(style());
  EXPECT_EQ(body_->ruler()->grab().toImage().pixelColor(5, 5), background);
}

}  // namespace
}  // namespace norvo::app_textviewer
