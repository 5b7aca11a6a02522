// Pictures of the files list in both appearances (`make screenshots`): the
// folder, search and Trash column sets, a narrow pane with columns hidden,
// and two panes with a selection in the active and in the inactive one.
#include <gtest/gtest.h>

#include <QApplication>

#include "app/files/files_page.h"
#include "app/files/files_table_view.h"
#include "app/files/testing/screenshot_fixture.h"
#include "app/kit/appearance.h"
#include "app/testing/screenshot.h"
#include "filebrowser/testing/model_fixture.h"

namespace norvo::app_files {
namespace {

// Renders the files list to image files, once for "dark" and once for "light". Four of the tests
// go through shoot(), which puts a lone table in a small window, hands it one scripted value
// through its coordinator and saves the window. The two-pane test instead builds a whole page on
// the fixture's session, plays the host's listings into both panes and saves the page. The checks
// cover just whether saving succeeded; how the picture looks is left to whoever opens it.
filebrowser::FileItem shotRow(std::string folder, std::string name, bool isFolder, std::int64_t size,
                              std::int64_t modified, std::uint32_t mode = 0644) {
  filebrowser::FileItem item;
  item.path = folder + "/" + name;
  // The path above has to be built first, as this move empties the parameter it reads.
  item.name = std::move(name);
  item.folder = isFolder;
  item.size = size;
  item.modified = filebrowser::Seconds(std::chrono::seconds(modified));
  item.mode = mode;
  return item;
}

class FilesTableScreenshot : public testing::FilesScreenshotTest {
 protected:
  void SetUp() override {
    FilesScreenshotTest::SetUp();
  }
  void TearDown() override {
    // The page goes before the base class tears down the session, queue and history its panes were
    // made with.
    page_.reset();
    FilesScreenshotTest::TearDown();
  }
  // The appearance ends the name, as in "files-table-folder-dark", so the second run does not
  // overwrite the pictures of the first.
  std::string name(const char* what) const { return std::string("files-table-") + what + "-" + GetParam(); }

  // A table alone showing `items` in column set `columns`, `width` wide.
  bool shoot(const char* what, std::vector<filebrowser::FileItem> items, filebrowser::FilesColumns columns,
             int width, std::set<std::string> selected, filebrowser::FileSort sort = filebrowser::FileSort::kName) {
    QWidget window;
    window.resize(width, 330);
    // The window on the stack is the parent of both coordinator and table and deletes them when
    // shoot() returns.
    auto* coordinator = new FilesTableCoordinator(&window);
    auto* table = new FilesTableView(*coordinator, &window);
    table->resize(width, 330);
    window.show();
    FilesTable value;
    value.items = std::move(items);
    // The getter returns a fixed set and the setter drops what it is given, so nothing the table
    // does can change the picture.
    value.selection = {[selected] { return selected; }, [](std::set<std::string>) {}};
    value.sort = {[sort] { return sort; }, [](filebrowser::FileSort) {}};
    value.ascending = {[] { return true; }, [](bool) {}};
    value.columns = columns;
    value.home = "/home/me";
    value.folder = "/home/me/projects";
    value.actions.active = true;
    coordinator->apply(std::move(value));
    // Handles the pending layout and paint events before the window is saved.
    QApplication::processEvents();
    return app_testing::saveScreenshot(window, name(what));
  }

  // In the order to be shown, as shoot() passes rows on unsorted: folders first, then names
  // without regard to case.
  std::vector<filebrowser::FileItem> projectRows() const {
    const std::string d = "/home/me/projects";
    return {shotRow(d, "docs", true, 0, 1'765'000'000, 0755), shotRow(d, "src", true, 0, 1'766'000'000, 0755),
            shotRow(d, "build.sh", false, 2'310, 1'764'000'000, 0755),
            shotRow(d, "README.md", false, 8'120, 1'766'020'000),
            shotRow(d, "release-2026-12-18.tar.gz", false, 48'300'000, 1'766'030'000),
            shotRow(d, "screenshot of the new pane layout.png", false, 912'000, 1'766'040'000)};
  }

  std::unique_ptr<FilesPage> page_;
};

TEST_P(FilesTableScreenshot, Folder) {
  EXPECT_TRUE(shoot("folder", projectRows(), filebrowser::FilesColumns::folder, 760,
                    {"/home/me/projects/README.md", "/home/me/projects/build.sh"}));
}

TEST_P(FilesTableScreenshot, Search) {
  std::vector<filebrowser::FileItem> rows = {
      shotRow("/home/me/projects/src", "main.cpp", false, 4'100, 1'766'000'000),
      shotRow("/home/me/projects/src/net", "main_loop.cpp", false, 12'700, 1'765'900'000),
      shotRow("/srv/www/app", "main.js", false, 88'000, 1'765'800'000)};
  EXPECT_TRUE(shoot("search", rows, filebrowser::FilesColumns::search, 760, {"/srv/www/app/main.js"}));
}

TEST_P(FilesTableScreenshot, Trash) {
  auto rows = projectRows();
  // Keeps docs, src and build.sh. The middle one gets no trash details, so the picture also has a
  // row without them.
  rows.resize(3);
  rows[0].trashedFrom = "/home/me/projects";
  rows[0].trashedAt = filebrowser::Seconds(std::chrono::seconds(1'766'050'000));
  rows[2].trashedFrom = "/home/me/old";
  rows[2].trashedAt = filebrowser::Seconds(std::chrono::seconds(1'766'060'000));
  EXPECT_TRUE(shoot("trash", rows, filebrowser::FilesColumns::trash, 760, {}, filebrowser::FileSort::kLocation));
}

TEST_P(FilesTableScreenshot, NarrowPane) {
  // In the fitting test of files_table_test.cpp a table this wide has Permissions and Size hidden
  // and keeps Modified.
  EXPECT_TRUE(shoot("narrow", projectRows(), filebrowser::FilesColumns::folder, 400, {"/home/me/projects/src"}));
}

TEST_P(FilesTableScreenshot, TwoPanesSelectedInBoth) {
  context_.connect = &connect_;
  context_.queue = queue_;
  context_.texts = filesTexts();
  auto panes = filebrowser::FilesPanes::make(session_, queue_, history_);
  page_ = std::make_unique<FilesPage>(panes, context_, FilesPage::Search{[] { return std::string(); }, {}, nullptr},
                                      true);
  page_->resize(1280, 520);
  page_->show();
  panes->split.set(true);
  panes->left()->open(sshHost("web.example.com"), "Web", std::nullopt, "/srv/app");
  // Answers the newest request, so the left pane's listing must be played before the right pane
  // opens and sends its own.
  answerListing(lastListing(), "/srv/app",
                {{"config", true}, {"logs", true}, {"app.py", false, 4200, 1'766'000'000}, {"README.md", false, 900}});
  panes->right()->open(sshHost("nas.local"), "NAS", std::nullopt, "/volume1/backups");
  answerListing(lastListing(), "/volume1/backups",
                {{"2026-12-17.tar.gz", false, 1 << 30, 1'765'990'000}, {"2026-12-18.tar.gz", false, 1 << 30, 1'766'000'000},
                 {"keys", true}});
  // Set after both listings have arrived, so that the selected paths belong to rows already there.
  panes->left()->selection.set({"/srv/app/app.py", "/srv/app/logs"});
  panes->right()->selection.set({"/volume1/backups/2026-12-18.tar.gz"});
  QApplication::processEvents();
  EXPECT_TRUE(app_testing::saveScreenshot(*page_, name("two-panes")));
}

INSTANTIATE_TEST_SUITE_P(Appearances, FilesTableScreenshot, ::testing::Values("dark", "light"));

}  // namespace
}  // namespace norvo::app_files
