// Pictures of the pane's menus and sheets in both appearances (`make
// screenshots`): the item, Trash and folder menus, the clash dialog with
// "Apply to All", the folder chooser and Get Info of a folder still counted.
#include <gtest/gtest.h>

#include <QApplication>

#include "app/files/file_info_sheet_view.h"
#include "app/files/file_menu.h"
#include "app/files/files_view.h"
#include "app/files/folder_chooser_sheet.h"
#include "app/files/testing/screenshot_fixture.h"
#include "app/kit/appearance.h"
#include "app/kit/dialog_view.h"
#include "app/testing/screenshot.h"
#include "filebrowser/testing/model_fixture.h"

namespace norvo::app_files {
namespace {

using filebrowser::testing::Entry;

// Shows one FilesView on a model whose listings are answered by the test, with a second model as
// its other side, so the pictures need no real host.
class FilesMenusScreenshot : public testing::FilesScreenshotTest {
 protected:
  void SetUp() override {
    FilesScreenshotTest::SetUp();
    // A skipped base SetUp still returns here, and nothing must be built on it.
    if (IsSkipped()) return;
    other_ = filebrowser::FilesModel::make(session_, queue_, history_);
    FilesView::Setup setup;
    setup.model = model_;
    setup.other = other_;
    setup.side = filebrowser::FileSide::kLeft;
    setup.search = [] { return std::string(); };
    view_ = std::make_unique<FilesView>(std::move(setup), context_);
    view_->resize(760, 640);
    view_->show();
    model_->open(sshHost("web.example.com"), "Web", hosts::Uuid::random(), "/srv/app");
    // lastListing() names the most recent request, so each open is answered before the next one is
    // made.
    answerListing(lastListing(), "/srv/app",
                  {{"config", true}, {"static", true}, {"app.py", false, 4200}, {"backup.tar.gz", false, 1 << 20}},
                  100, "/srv");
    other_->open(sshHost("web.example.com"), "Web", std::nullopt, "/srv/releases");
    answerListing(lastListing(), "/srv/releases", {}, 100, "/srv");
    QApplication::processEvents();
  }
  void TearDown() override {
    // The view goes first, while the models it was built on are still there.
    view_.reset();
    FilesScreenshotTest::TearDown();
  }
  // A name that is not listed gives an empty item, not a failure, so a misspelt name would show
  // only in the picture.
  filebrowser::FileItem listed(const std::string& name) const {
    for (const auto& item : model_->items())
      if (item.name == name) return item;
    return {};
  }
  void shootMenu(const std::vector<filebrowser::FileItem>& items, const char* what) {
    FileMenu menu(view_->menuFor(items));
    // popup returns at once, where exec would hold the test until the menu closed and no picture
    // could be taken.
    menu.popup(view_->mapToGlobal(QPoint(40, 40)));
    QApplication::processEvents();
    EXPECT_TRUE(app_testing::saveScreenshot(menu, name(what)));
    menu.close();
  }

  std::shared_ptr<filebrowser::FilesModel> other_;
  std::unique_ptr<FilesView> view_;
};

TEST_P(FilesMenusScreenshot, TheThreeMenus) {
  shootMenu({listed("backup.tar.gz")}, "menu-items");
  // An empty selection asks for the menu of the folder itself.
  shootMenu({}, "menu-folder");
  // The Trash comes last because these flags stay set on the model and would change the other two
  // menus.
  model_->isTrash.set(true);
  model_->trashRecords.set(true);
  auto trashed = listed("app.py");
  trashed.trashedFrom = "/srv/app";
  shootMenu({trashed}, "menu-trash");
}

TEST_P(FilesMenusScreenshot, TheClashDialogWithApplyToAll) {
  filebrowser::NameTakenQuestion question;
  question.id = 9;
  question.incoming = listed("app.py");
  // Both sides have the same name and differ in size, 4200 against 3900 bytes. With 2 more files
  // remaining, the dialog has a reason to offer "Apply to All".
  question.existing = listed("app.py");
  question.existing.size = 3900;
  question.folder = "/srv/releases";
  question.remaining = 2;
  question.doing = "copying";
  app_kit::NVDialog card(filebrowser::dialogs::nameTaken(question, model_, context_.texts), [] {});
  card.resize(card.sizeHint());
  EXPECT_TRUE(app_testing::saveScreenshot(app_testing::sheetOver(*view_, card), name("clash-apply-all")));
}

TEST_P(FilesMenusScreenshot, TheChooserAndGetInfoWhileCounting) {
  // Opening the chooser asks for a listing of its own, which the next line answers.
  view_->choose(filebrowser::PlaceQuestion{{}, {listed("static")}, true});
  answerListing(lastListing(), "/srv/app", {{"config", true}, {"static", true}, {".git", true}, {"app.py"}}, 100, "/srv");
  QApplication::processEvents();
  ASSERT_NE(view_->chooserSheet(), nullptr);
  EXPECT_TRUE(app_testing::saveScreenshot(app_testing::sheetOver(*view_, *view_->chooserSheet()), name("chooser")));
  // Closed before Get Info opens, so that the two sheets do not meet in one picture.
  view_->chooserSheet()->reject();

  auto folder = listed("static");
  folder.mode = 0755;
  view_->getInfo(folder);
  ASSERT_NE(view_->infoSheet(), nullptr);
  const auto& info = *view_->infoSheet()->sheet().info();
  filebrowser::cv1::CoreToApp reply;
  auto* r = reply.mutable_info();
  // The reply has to carry the id of the sheet's own request to be matched with it.
  r->set_request_id(*info.request());
  r->set_owner("deploy");
  r->set_group("www-data");
  r->set_changed(1'800'000'000);
  r->set_size(48'200'000);
  r->set_items(1312);
  r->mutable_entry()->set_mode(0755);
  play(reply);
  QApplication::processEvents();
  // The sheet was sized before the reply filled it in, so it is fitted again before the picture.
  view_->infoSheet()->adjustSize();
  EXPECT_TRUE(app_testing::saveScreenshot(app_testing::sheetOver(*view_, *view_->infoSheet()), name("info-counting")));
}

// Each of the three tests runs once per appearance, which makes six runs.
INSTANTIATE_TEST_SUITE_P(Appearances, FilesMenusScreenshot, ::testing::Values("dark", "light"));

}  // namespace
}  // namespace norvo::app_files
