// A files pane's list with the real Qt pictures: the rows on screen ask for
// their thumbnails, an answer redraws the row with its picture in place of
// the icon, and `make screenshots` shows it in both appearances.
#include "app/files/files_table_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImageWriter>

#include "app/files/files_page.h"
#include "app/files/qt_thumbnail_images.h"
#include "app/kit/appearance.h"
#include "app/testing/screenshot.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "filebrowser/testing/model_fixture.h"

namespace norvo::app_files {
namespace {

// Where the Name cell's icon sits: half the spacing, the cell's inset, half the icon.
constexpr int kRowIconCentre = 7 + 2 + 11;

// A plain picture in one colour, encoded as a host would send it. JPEG is lossy, so the colour may
// come back slightly changed.
std::string rowPictureJpeg(QColor colour) {
  QImage image(256, 192, QImage::Format_RGB32);
  image.fill(colour);
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  QImageWriter(&buffer, "jpeg").write(image);
  return buffer.data().toStdString();
}

class RowThumbnails : public filebrowser::testing::FilesModelTest {
 protected:
  void SetUp() override {
    FilesModelTest::SetUp();
    // Shared by the whole process, so it is set before the panes are made and cleared again in
    // TearDown().
    filebrowser::FileThumbnails::setPlatformImages(std::make_shared<QtThumbnailImages>());
    context_.connect = &connect_;
    context_.queue = queue_;
    context_.texts = filesTexts();
    panes_ = filebrowser::FilesPanes::make(session_, queue_, history_);
  }
  void TearDown() override {
    // The page goes first, while the picture code and the session it draws on are still in place.
    page_.reset();
    filebrowser::FileThumbnails::setPlatformImages(nullptr);
    FilesModelTest::TearDown();
  }
  // A pane on a host listing photos, a video and a text, its rows drawn once.
  FilesView& photos() {
    page_ = std::make_unique<FilesPage>(panes_, context_, FilesPage::Search{[] { return std::string(); }, {}, nullptr},
                                        true);
    page_->resize(700, 420);
    // Shown before the listing arrives: rows ask for thumbnails when they are drawn, and a hidden
    // page draws none.
    page_->show();
    panes_->left()->open(sshHost("nas.local"), "NAS", std::nullopt, "/photos");
    answerListing(lastListing(), "/photos",
                  {{"trips", true}, {"beach.jpg", false, 2 << 20}, {"forest.png", false, 3 << 20},
                   {"clip.mov", false, 40 << 20}, {"notes.txt", false, 300}});
    QApplication::processEvents();
    // Runs the work that drawing the rows has queued, so the requests are out when photos()
    // returns.
    queue_->runPending();
    return *page_->leftPane();
  }
  // The thumbnail requests, answered in order with pictures of these colours.
  void answerThumbnails(const std::vector<QColor>& colours) {
    const auto asked = sent_->of(filebrowser::cv1::AppToCore::kMakeThumbnail);
    // Stops at the shorter of the two lists, so spare colours or unanswered requests do no harm.
    for (std::size_t i = 0; i < asked.size() && i < colours.size(); ++i) {
      filebrowser::cv1::CoreToApp m;
      // The id ties the answer to its request; without it the picture could not be matched to a
      // file.
      m.mutable_thumbnail()->set_request_id(asked[i].make_thumbnail().request_id());
      m.mutable_thumbnail()->set_data(rowPictureJpeg(colours[i]));
      play(m);
    }
    // Lets the rows redraw with their new pictures before a test grabs them.
    QApplication::processEvents();
  }

  // Declared before the variable that uses its path. Members are destroyed in reverse, so the
  // environment is restored before the folder goes.
  base::testing::TempDir caches_{"rowthumbs"};
  // Gives each test an empty cache of its own. A thumbnail kept from an earlier run could
  // otherwise spare a request the test waits for.
  base::testing::ScopedEnv cacheHome_{"XDG_CACHE_HOME", caches_.str()};
  connect::ConnectModel connect_;
  FilesContext context_;
  std::shared_ptr<filebrowser::FilesPanes> panes_;
  std::unique_ptr<FilesPage> page_;
};

TEST_F(RowThumbnails, DrawnRowsAskAndTheirPicturesAppearBesideTheNames) {
  FilesView& view = photos();
  std::vector<std::string> asked;
  for (const auto& m : sent_->of(filebrowser::cv1::AppToCore::kMakeThumbnail)) asked.push_back(m.make_thumbnail().path());
  // Sorted, as the order in which rows ask is not part of the check. The folder and the text file
  // must be missing from it.
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"/photos/beach.jpg", "/photos/clip.mov", "/photos/forest.png"}));

  answerThumbnails({Qt::green, Qt::green, Qt::green});
  FilesTableView* table = view.table();
  const QImage shown = table->viewport()->grab().toImage();
  int green = 0;
  for (int row = 0; row < table->model()->rowCount(); ++row) {
    const QRect rect = table->visualRect(table->model()->index(row, 0));
    const QColor icon = shown.pixelColor(rect.left() + kRowIconCentre, rect.center().y());
    // Limits rather than an exact match, since encoding and scaling shift the colour a little. A
    // row that matches adds 1.
    green += icon.green() > 200 && icon.red() < 80 && icon.blue() < 80;
  }
  EXPECT_EQ(green, 3) << "the three pictures, and none beside the folder or the text";
}

class RowThumbnailScreenshot : public RowThumbnails, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    // Comes before any setup, so an ordinary test run does no work here.
    if (!app_testing::screenshotsWanted()) GTEST_SKIP() << "make screenshots takes these";
    RowThumbnails::SetUp();
    app_kit::Appearance::instance().follow(GetParam());
  }
  void TearDown() override {
    // The appearance is one shared instance, so it is put back for the tests that follow.
    app_kit::Appearance::instance().follow("system");
    RowThumbnails::TearDown();
  }
};

TEST_P(RowThumbnailScreenshot, PhotosWithTheirPictures) {
  FilesView& view = photos();
  // Colours go to the requests in the order they were sent, not by file name.
  answerThumbnails({QColor(230, 120, 40), QColor(40, 140, 90), QColor(60, 110, 220)});
  EXPECT_TRUE(app_testing::saveScreenshot(*page_, std::string("files-thumbnails-") + GetParam()));
  (void)view;
}

INSTANTIATE_TEST_SUITE_P(Appearances, RowThumbnailScreenshot, ::testing::Values("dark", "light"));

}  // namespace
}  // namespace norvo::app_files
