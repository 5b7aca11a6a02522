// Pictures of the files page in both appearances (`make screenshots`): the
// host picker with an empty book and with hosts of several kinds, two panes
// with the accent bar over the focused one, one pane searching, the problem
// view, the folder menu open in a folder and in the Trash, and a gallery of
// status lines and file icons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include "app/files/file_icon.h"
#include "app/files/files_page.h"
#include "app/files/files_pane_layout.h"
#include "app/files/files_status_line.h"
#include "app/files/testing/screenshot_fixture.h"
#include "app/kit/components.h"
#include "app/kit/colours.h"
#include "app/kit/appearance.h"
#include "app/testing/screenshot.h"
#include "filebrowser/testing/model_fixture.h"
#include "kit/palette.h"

namespace norvo::app_files {
namespace {

// File icons in rows, one row per size.
class IconGallery : public QWidget {
 public:
  // The layout never goes below this height, which is what paintEvent needs: 8 + 22 + 44 + 56 + 3
  // * 18 = 184. The three sizes are written here and in paintEvent, so they have to change
  // together or the last row is cut off.
  explicit IconGallery(std::vector<filebrowser::FileItem> items) : items_(std::move(items)) {
    setMinimumHeight(static_cast<int>(kTop + 22 + 44 + 56 + 3 * kGap));
  }

 protected:
  // Each row starts below the one before by its size plus kGap, so the rows begin at y = 8, 48 and
  // 110. At size 56 the icons are 84 apart: the last of eight starts at x = 24 + 7 * 84 = 612 and
  // ends at 668.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    double y = kTop;
    for (double size : {22.0, 44.0, 56.0}) {
      double x = 24;
      for (const auto& item : items_) {
        FileIcon{item, size}.paint(p, QPointF(x, y));
        x += size + 28;
      }
      y += size + kGap;
    }
  }

 private:
  static constexpr double kTop = 8;
  static constexpr double kGap = 18;
  std::vector<filebrowser::FileItem> items_;
};

// Adds the panes and a page over them to the fixture's model. SetUp makes only the panes; each
// test that shows a page calls page() for it, so that it can prepare the book first.
class FilesScreenshot : public testing::FilesScreenshotTest {
 protected:
  void SetUp() override {
    FilesScreenshotTest::SetUp();
    // GTEST_SKIP in the base SetUp returns only from that function. Without this check the panes
    // would be built on a model that was never set up.
    if (IsSkipped()) return;
    panes_ = filebrowser::FilesPanes::make(session_, queue_, history_);
  }
  void TearDown() override {
    // TearDown runs before the members are destroyed, so without this reset the page would still
    // be alive while the base class changes the appearance and takes the model down. After a
    // skipped SetUp page_ is null and this does nothing.
    page_.reset();
    FilesScreenshotTest::TearDown();
  }
  // Shows a new page over the same panes. The new page is built before the old one is deleted, and
  // a reference from an earlier call is dangling afterwards.
  FilesPage& page(int width) {
    page_ = std::make_unique<FilesPage>(panes_, context_, FilesPage::Search{[] { return std::string(); }, {}, nullptr},
                                        true);
    page_->resize(width, 560);
    page_->show();
    // Delivers the pending show and layout events, so that the caller gets a page that is already
    // laid out.
    QApplication::processEvents();
    return *page_;
  }
  // Each host gets a random id, so two hosts with equal labels or addresses would still be
  // distinct.
  static hosts::SavedHost shotHost(std::string label, std::string address, std::int64_t port,
                                   std::optional<hosts::HostKind> kind, std::string system, std::string os) {
    hosts::SavedHost h;
    h.id = hosts::Uuid::random();
    h.label = std::move(label);
    h.address = std::move(address);
    h.user = "deploy";
    h.port = port;
    h.kind = kind;
    h.system = std::move(system);
    h.os = std::move(os);
    return h;
  }

  std::shared_ptr<filebrowser::FilesPanes> panes_;
  // Declared after panes_, so it is also destroyed first.
  std::unique_ptr<FilesPage> page_;
};

TEST_P(FilesScreenshot, EmptyPicker) {
  EXPECT_TRUE(app_testing::saveScreenshot(page(900), name("picker-empty")));
}

TEST_P(FilesScreenshot, PickerWithHosts) {
  hosts::HostBook book;
  // The hosts differ in which fields are filled: a kind together with a system, a system without a
  // kind, a kind alone, and one host without a label.
  book.hosts = {shotHost("Web", "web.example.com", 22, std::nullopt, "Linux", "ubuntu"),
                shotHost("Build Box", "10.0.4.12", 2222, hosts::HostKind::kGpu, "Linux", "debian"),
                shotHost("", "nas.local", 0, hosts::HostKind::kNas, "", ""),
                shotHost("Pi", "pi.local", 0, std::nullopt, "Linux", "raspbian"),
                shotHost("Studio", "studio.local", 0, std::nullopt, "Darwin", ""),
                shotHost("Router", "192.168.1.1", 0, hosts::HostKind::kRouter, "", "")};
  // The book is in place before page() builds the page, so the first layout already has the hosts.
  connect_.replaceBook(book);
  EXPECT_TRUE(app_testing::saveScreenshot(page(900), name("picker-hosts")));
}

TEST_P(FilesScreenshot, TwoPanesWithTheFocusOnTheRight) {
  auto& p = page(1400);
  panes_->split.set(true);
  // Each open is answered before the next one is made, because lastListing() is read anew for each
  // pane.
  panes_->left()->open(sshHost("web.example.com"), "Web", std::nullopt, "/srv/app");
  answerListing(lastListing(), "/srv/app", {{"config", true}, {"logs", true}, {"app.py", false, 4200}, {"README.md"}});
  panes_->right()->open(sshHost("nas.local"), "NAS", std::nullopt, "/volume1/backups");
  answerListing(lastListing(), "/volume1/backups",
                {{"2026-12-17.tar.gz", false, 1 << 30}, {"2026-12-18.tar.gz", false, 1 << 30}, {"keys", true}});
  // The selection holds full paths, so this must be the listed folder, a slash and one of the
  // names answered above.
  panes_->right()->selection.set({"/volume1/backups/2026-12-18.tar.gz"});
  // No line here sets the focus itself. If the right pane does not have it, the test ends before a
  // misleading picture is saved.
  ASSERT_TRUE(panes_->focusedRight());
  QApplication::processEvents();
  EXPECT_TRUE(app_testing::saveScreenshot(p, name("two-panes")));
}

TEST_P(FilesScreenshot, OnePaneSearchingAtHome) {
  auto& p = page(1000);
  panes_->left()->open(sshHost("web.example.com"), "Web", std::nullopt, "/home/me");
  answerListing(lastListing(), "/home/me",
                {{"projects", true}, {"report-2026.pdf", false, 120000}, {"report-draft.md", false, 2300}});
  // Two of the three listed names contain this text; "projects" does not.
  p.leftPane()->toolbar()->searchField()->field()->setText("report");
  QApplication::processEvents();
  EXPECT_TRUE(app_testing::saveScreenshot(p, name("search")));
}

TEST_P(FilesScreenshot, ProblemView) {
  auto& p = page(900);
  panes_->left()->open(sshHost("web.example.com"), "Web", std::nullopt, "/srv/private");
  failListing(lastListing(), "/srv/private", "\u201Cprivate\u201D could not be opened: permission denied.");
  QApplication::processEvents();
  EXPECT_TRUE(app_testing::saveScreenshot(p, name("problem")));
}

// The menu is a window of its own: it is drawn over the page where it opened.
TEST_P(FilesScreenshot, FolderMenuInAFolderAndInTheTrash) {
  for (const bool trash : {false, true}) {
    // Each round gets a fresh page, but the panes stay the same, so the second round opens the
    // left pane again at another path.
    auto& p = page(1000);
    const std::string path = trash ? "/home/me/.local/share/Trash/files" : "/home/me/src";
    panes_->left()->open(sshHost("web.example.com"), "Web", std::nullopt, path);
    answerListing(lastListing(), path, {{"notes.txt", false, 300}, {"old", true}});
    // Set by hand after the listing is answered and before the menu is opened, so that the menu is
    // made for the right kind of folder. The first round sets it to false explicitly.
    panes_->left()->isTrash.set(trash);
    QApplication::processEvents();
    FileMenu* menu = p.leftPane()->toolbar()->showFolderMenu();
    QApplication::processEvents();
    QImage picture = app_testing::capture(p);
    {
      // The inner block ends the painter before the picture is saved.
      QPainter painter(&picture);
      const QImage shown = app_testing::capture(*menu);
      // The menu's corner in the page's own coordinates: with the page at (100, 100) on the screen
      // and the menu at (850, 140), this is (750, 40).
      const QPoint at = menu->mapToGlobal(QPoint(0, 0)) - p.mapToGlobal(QPoint(0, 0));
      // Drawing into a rectangle scales the capture to the menu's widget size, whatever its size
      // in pixels.
      painter.drawImage(QRectF(at, QSizeF(menu->size())), shown);
    }
    menu->close();
    EXPECT_TRUE(app_testing::saveScreenshot(picture, name(trash ? "folder-menu-trash" : "folder-menu")));
  }
}

TEST_P(FilesScreenshot, StatusLinesAndIcons) {
  using filebrowser::FilesModel;
  using session::FileTransfer;
  QWidget gallery;
  gallery.setAutoFillBackground(true);
  app_kit::tint(&gallery, QPalette::Window, kit::palette().pageBackground);
  auto* column = new QVBoxLayout(&gallery);
  column->setContentsMargins(0, 12, 0, 12);
  column->setSpacing(14);
  // Keeps every model alive until the picture has been saved.
  std::vector<std::shared_ptr<FilesModel>> models;
  // Adds a caption and a status line with a model of its own. `set` runs before the line is made,
  // so the line starts from the finished state. The gallery owns both widgets.
  auto add = [&](const char* caption, std::int64_t count, bool searching,
                 const std::function<void(FilesModel&)>& set) {
    auto model = FilesModel::make(session_, queue_, history_);
    set(*model);
    models.push_back(model);
    auto* label = new QLabel(QString::fromUtf8(caption), &gallery);
    label->setContentsMargins(16, 0, 0, 0);
    app_kit::tint(label, QPalette::WindowText, kit::palette().tertiaryText);
    column->addWidget(label);
    auto* line = new FilesStatusLine(model, false, &gallery);
    line->setCount(count);
    line->setSearching(searching);
    column->addWidget(line);
  };
  filebrowser::FileStepItem moved;
  moved.kind = filebrowser::FileStepItem::Moved{"/x/a", "/d/a"};
  // Recorded before the first model is made. All the models share history_, so the row with Undo
  // has a step to take back.
  history_->record(filebrowser::FileStep{hosts::Uuid::random(), "Move", sshTo("box"), {moved}});
  add("Items", 1234, false, [](auto&) {});
  add("Copy with progress", 3, false, [](auto& m) {
    m.running.set(std::pair{std::uint64_t{7}, std::string("Copying")});
    // 620 of 1400 million bytes, so the copy is about 44 percent done.
    m.progress.set(filebrowser::FileProgress{620'000'000, 1'400'000'000, "ubuntu-24.04-live-server-amd64.iso"});
  });
  // Only `running` is set; `progress` keeps its initial value.
  add("Operation without progress", 3, false,
      [](auto& m) { m.running.set(std::pair{std::uint64_t{7}, std::string("Moving to Trash")}); });
  add("Report with Undo", 3, false, [](auto& m) { m.report.set("Moved \u201Cnotes.txt\u201D to \u201Carchive\u201D."); });
  add("Error", 3, false, [](auto& m) {
    m.report.set("\u201Csecrets\u201D could not be moved: permission denied.");
    m.reportIsError.set(true);
  });
  add("Search beside a copy", 42, true, [](auto& m) {
    m.running.set(std::pair{std::uint64_t{7}, std::string("Copying")});
    m.searching.set(true);
    m.searchedFolders.set(318);
  });
  add("Search at its limit", 5000, true, [](auto& m) { m.searchLimited.set(true); });
  // One transfer in each state: running at 37 percent, done with all its bytes counted, and failed
  // without a total. Done and Failed are set explicitly, apart from the byte counts.
  add("Three transfers", 12, false, [](auto& m) {
    auto running = std::make_shared<FileTransfer>(1, "backup-2026-12-18.tar.gz", true);
    running->setTotal(1'000'000'000);
    running->setDone(370'000'000);
    auto done = std::make_shared<FileTransfer>(2, "report.pdf", false);
    done->setTotal(2'400'000);
    done->setDone(2'400'000);
    done->setState(FileTransfer::Done{"/srv/report.pdf"});
    auto failed = std::make_shared<FileTransfer>(3, "photo.jpeg", true);
    failed->setState(FileTransfer::Failed{"No space left on the host."});
    m.transfers.set({running, done, failed});
  });
  auto icon = [](std::string name, bool folder, bool link, std::uint32_t mode) {
    filebrowser::FileItem item;
    // The path is built first, because the next line moves the name away.
    item.path = "/d/" + name;
    item.name = std::move(name);
    item.folder = folder;
    item.link = link;
    item.mode = mode;
    return item;
  };
  column->addWidget(new IconGallery({icon("src", true, false, 0755), icon("shared", true, true, 0755),
                                     icon("report.pdf", false, false, 0644), icon("archive.tar.gz", false, false, 0644),
                                     icon("photo.jpeg", false, true, 0644), icon("deploy", false, false, 0755),
                                     icon(".bashrc", false, false, 0644), icon(".env.local", false, false, 0644)}),
                    1);
  // IconGallery has no size hint of its own, but its minimum height counts in the column's hint.
  // The 40 extra points go to the gallery, the one item with a stretch.
  gallery.resize(760, gallery.sizeHint().height() + 40);
  gallery.show();
  QApplication::processEvents();
  EXPECT_TRUE(app_testing::saveScreenshot(gallery, name("status-icons")));
}

// Every test runs once for each value, which is both the appearance to follow and the end of the
// picture's name, as in "files-search-dark".
INSTANTIATE_TEST_SUITE_P(Appearances, FilesScreenshot, ::testing::Values("dark", "light"));

}  // namespace
}  // namespace norvo::app_files
