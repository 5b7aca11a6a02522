// Pictures of the icon grid in both appearances (`make screenshots`): two
// panes as icons with folders, files with badges and thumbnails, a broken
// link, a selection in the active and in the inactive pane; then a folder
// tile's drop frame and the background's.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragMoveEvent>
#include <QLinearGradient>
#include <QMimeData>
#include <QPainter>

#include "app/files/files_grid.h"
#include "app/files/files_page.h"
#include "app/files/files_view.h"
#include "app/files/qt_thumbnail_images.h"
#include "app/files/testing/screenshot_fixture.h"
#include "app/kit/appearance.h"
#include "app/testing/screenshot.h"
#include "filebrowser/testing/model_fixture.h"

namespace norvo::app_files {
namespace {

// Builds a page with two panes shown as icons, fills both through the model fixture's faked
// listings, and saves what the page paints. twoGrids does the setup both tests share, and its
// steps build on each other: the page is shown, the split opened, each pane listed and given
// thumbnails, and then selections and focus are set on the models. DropFrames goes on to send drag
// events to the grids, which it finds through paneView by their place on screen.
class FilesGridScreenshot : public testing::FilesScreenshotTest {
 protected:
  void SetUp() override {
    FilesScreenshotTest::SetUp();
    // A skip in the base SetUp ends that function alone, so this one has to return by itself
    // before it builds panes from an unprepared fixture.
    if (IsSkipped()) return;
    panes_ = filebrowser::FilesPanes::make(session_, queue_, history_);
  }
  void TearDown() override {
    // The page was built on the fixture's context_, so it goes before the fixture tears down.
    // After a skipped SetUp it is still null and the reset does nothing.
    page_.reset();
    FilesScreenshotTest::TearDown();
  }

  // A made-up photo: a gradient with a sun.
  static QImage photo(QColor from, QColor to, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, from);
    sky.setColorAt(1, to);
    p.fillRect(image.rect(), sky);
    p.setBrush(QColor(255, 214, 120));
    p.setPen(Qt::NoPen);
    // For a 256 × 170 picture the centre falls at (170, 56) and the radius is 28, by integer
    // division.
    p.drawEllipse(QPoint(size.width() * 2 / 3, size.height() / 3), size.height() / 6, size.height() / 6);
    return image;
  }
  // Lists `path` in `model` as icons, with a thumbnail for each name in `photos`.
  void listAsIcons(filebrowser::FilesModel& model, const char* host, const std::string& path,
                   const std::vector<filebrowser::testing::Entry>& entries, const std::vector<std::string>& photos) {
    model.asIcons.set(true);
    model.open(sshHost(host), host, std::nullopt, path);
    answerListing(lastListing(), path, entries);
    // Works on a copy that is published once after the loop, so the field is written a single time
    // however many photos match.
    auto pictures = model.thumbnails().images();
    // Counts matched photos, not items: even ones are landscape, odd ones portrait. It also turns
    // the gradient's hues by 40 and 30 degrees a step. QColor takes hues up to 359, so a fifth
    // photo (200 + 4 × 40 = 360) would be out of range.
    int hue = 0;
    for (const auto& item : model.items()) {
      if (std::find(photos.begin(), photos.end(), item.name) == photos.end()) continue;
      const QSize size = hue % 2 == 0 ? QSize(256, 170) : QSize(170, 256);
      pictures[filebrowser::FileThumbnails::key(item, *model.destination())] = std::make_shared<QtThumbnailPicture>(
          photo(QColor::fromHsv(200 + hue * 40, 160, 220), QColor::fromHsv(20 + hue * 30, 200, 120), size));
      ++hue;
    }
    model.thumbnails().images.set(std::move(pictures));
  }
  FilesPage& twoGrids() {
    page_ = std::make_unique<FilesPage>(panes_, context_, FilesPage::Search{[] { return std::string(); }, {}, nullptr},
                                        true);
    page_->resize(1200, 560);
    page_->show();
    panes_->split.set(true);
    auto& left = *panes_->left();
    listAsIcons(left, "web.example.com", "/srv/site",
                {{"assets", true}, {"templates", true}, {"beach.jpg", false, 2400000}, {"mountains.jpg", false, 1800000},
                 {"index.html", false, 4200}, {"app.py", false, 4200}, {"requirements.txt", false, 300},
                 {"a rather long file name that needs cutting in the middle.tar.gz", false, 1 << 20},
                 {"Makefile", false, 900}, {"notes.md"}, {".env.local"}},
                {"beach.jpg", "mountains.jpg"});
    // The broken link is appended by hand to the items the answered listing left, so this has to
    // come after listAsIcons.
    std::vector<filebrowser::FileItem> items = left.items();
    filebrowser::FileItem link;
    link.path = "/srv/site/current";
    link.name = "current";
    link.link = true;
    link.linkTarget = "/srv/releases/42";
    link.broken = true;
    items.push_back(link);
    left.items.set(items);
    left.selection.set({"/srv/site/beach.jpg", "/srv/site/app.py"});
    auto& right = *panes_->right();
    listAsIcons(right, "nas.local", "/volume1/photos",
                {{"2026", true}, {"scans", true}, {"sunset.jpg", false, 3000000}, {"portrait.jpg", false, 2000000},
                 {"report.pdf", false, 90000}, {"backup.tar.gz", false, 1 << 30}},
                {"sunset.jpg", "portrait.jpg"});
    right.selection.set({"/volume1/photos/report.pdf"});
    // Makes the left pane the active one: its selected names take the accent, while the right pane
    // shows an inactive selection.
    panes_->focusedRight.set(false);
    QApplication::processEvents();
    return *page_;
  }
  // The shown panes, left to right.
  static FilesView* paneView(FilesPage& page, int index) {
    // findChildren follows the object tree and returns hidden views too, so the views are filtered
    // and then sorted by their global x to make index 0 the left pane.
    QList<FilesView*> views;
    for (FilesView* view : page.findChildren<FilesView*>())
      if (view->isVisible()) views.push_back(view);
    std::sort(views.begin(), views.end(),
              [](FilesView* a, FilesView* b) { return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x(); });
    return index < views.size() ? views[index] : nullptr;
  }

  std::shared_ptr<filebrowser::FilesPanes> panes_;
  std::unique_ptr<FilesPage> page_;
};

TEST_P(FilesGridScreenshot, TwoPanesAsIcons) {
  auto& page = twoGrids();
  EXPECT_TRUE(app_testing::saveScreenshot(page, name("grid-two-panes")));
}

TEST_P(FilesGridScreenshot, DropFrames) {
  auto& page = twoGrids();
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile("/etc/hostname")});
  for (int side = 0; side < 2; ++side) {
    FilesView* view = paneView(page, side);
    ASSERT_NE(view, nullptr);
    FilesGrid* grid = view->grid();
    ASSERT_TRUE(grid->isVisible());
    // A folder tile on the left, a file tile (the folder shown) on the right.
    const QPoint at = grid->tileRect(side == 0 ? 0 : 3).center();
    // An enter event with no leave or drop after it keeps the target lit, so both panes still show
    // their frames when the picture is taken.
    QDragEnterEvent over(at, Qt::CopyAction, &files, Qt::LeftButton, {});
    QApplication::sendEvent(grid->viewport(), &over);
    EXPECT_TRUE(over.isAccepted());
  }
  QApplication::processEvents();
  EXPECT_TRUE(app_testing::saveScreenshot(page, name("grid-drop-frames")));
}

INSTANTIATE_TEST_SUITE_P(Appearances, FilesGridScreenshot, ::testing::Values("dark", "light"));

}  // namespace
}  // namespace norvo::app_files
