/*
 * Drives a FilesPage through its widgets, its FilesPanes and its own methods, with the listings
 * answered by hand instead of by a host. The fixture plays the window: it holds the left pane's
 * search text and the observable that announces it, and the page reaches both through the Search
 * it is given. A test calls `page()` first, then opens hosts or splits the panes and looks at the
 * views the page shows at that moment. Pane views are made anew when the split changes, so they
 * are asked for again after it.
 */
#include "app/files/files_table_testing.h"
#include "app/files/files_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include "app/files/files_host_picker.h"
#include "app/files/files_pane_layout.h"
#include "filebrowser/testing/model_fixture.h"

namespace norvo::app_files {
namespace {

using filebrowser::FileSide;

class FilesPageTest : public filebrowser::testing::FilesModelTest {
 protected:
  void SetUp() override {
    FilesModelTest::SetUp();
    context_.connect = &connect_;
    context_.queue = queue_;
    context_.texts = filesTexts();
    panes_ = filebrowser::FilesPanes::make(session_, queue_, history_);
  }
  // Makes a new page on each call and destroys the one before, so a test calls it once and keeps
  // the reference.
  FilesPage& page() {
    FilesPage::Search search{[this] { return windowSearch_; }, [this](std::string text) {
                               windowSearch_ = std::move(text);
                               // Told after the text is stored, so a listener that reads it back
                               // gets the new one.
                               searchChanged_.notify();
                             },
                             &searchChanged_};
    page_ = std::make_unique<FilesPage>(panes_, context_, std::move(search), true);
    page_->resize(900, 600);
    page_->show();
    QApplication::processEvents();
    return *page_;
  }
  // Opens an unsaved host at /d and answers its listing with a file "a" and a folder "b". The
  // answer goes to the latest listing, so it is given right after the open and before another pane
  // asks for one.
  void showOn(filebrowser::FilesModel& model, const std::string& host) {
    model.open(sshHost(host), host, std::nullopt, "/d");
    answerListing(lastListing(), "/d", {{"a"}, {"b", true}});
  }
  // Two questions made here differ in their id alone, so a dialog that changes between them can
  // only have gone by that.
  static filebrowser::NameTakenQuestion clash(std::uint64_t id) {
    filebrowser::NameTakenQuestion q;
    q.id = id;
    q.existing.name = "a";
    q.incoming.name = "a";
    q.folder = "/d";
    q.doing = "copying";
    return q;
  }

  connect::ConnectModel connect_;
  FilesContext context_;
  std::shared_ptr<filebrowser::FilesPanes> panes_;
  std::unique_ptr<FilesPage> page_;
  std::string windowSearch_;
  base::Observable searchChanged_;
};

TEST_F(FilesPageTest, ThePickerOpensThisComputerOrAHostAtHome) {
  hosts::SavedHost box;
  box.id = hosts::Uuid::random();
  box.label = "Box";
  box.address = "box.example";
  hosts::HostBook book;
  book.hosts = {box};
  // The book is filled before the page is made, so the picker has its host tile from the start.
  connect_.replaceBook(book);
  auto& p = page();
  FilesView* pane = p.leftPane();
  ASSERT_NE(pane, nullptr);
  ASSERT_TRUE(pane->picker()->isVisible());
  auto& model = *panes_->left();

  QTest::mouseClick(pane->picker()->deviceTile(), Qt::LeftButton);
  ASSERT_TRUE(model.destination());
  EXPECT_TRUE(model.destination()->this_device());
  EXPECT_EQ(model.hostName(), "This computer");
  EXPECT_FALSE(model.hostID());
  // The request names the home as "~"; the listing has not been answered, so no real path is known
  // yet.
  EXPECT_EQ(listings().back().path(), "~");
  EXPECT_FALSE(pane->picker()->isVisible());

  model.leaveHost();
  ASSERT_TRUE(pane->picker()->isVisible());
  QTest::mouseClick(pane->picker()->hostTiles().at(0), Qt::LeftButton);
  EXPECT_EQ(model.destination()->host(), "box.example");
  EXPECT_EQ(model.hostName(), "Box");
  EXPECT_EQ(model.hostID(), std::optional(box.id));
  EXPECT_EQ(listings().back().path(), "~");
}

TEST_F(FilesPageTest, AnOpenPaneShowsTheHostOverTheShownNames) {
  auto& p = page();
  showOn(*panes_->left(), "box");
  FilesView* pane = p.leftPane();
  EXPECT_EQ(pane->toolbar()->placesButton()->text(), "box");
  EXPECT_EQ(testing::tableNames(*pane->table()), QStringList({"b", "a"}));  // folders first
  // Sets the text and announces it by hand, as the window would. Of "a" and "b" only one name
  // contains it, hence one row.
  windowSearch_ = "a";
  searchChanged_.notify();
  EXPECT_EQ(pane->table()->model()->rowCount(), 1);
  // A failed listing shows the model's problem.
  panes_->left()->reload();
  failListing(lastListing(), "/d", "Permission denied");
  EXPECT_TRUE(pane->paneLayout()->problemView()->isVisible());
  EXPECT_EQ(pane->paneLayout()->problemView()->text()->text(), "Permission denied");
}

TEST_F(FilesPageTest, ANewClashReplacesTheDialogAndOneThatGoesLeavesIt) {
  auto& p = page();
  auto& model = *panes_->left();
  showOn(model, "box");
  FilesView* pane = p.leftPane();
  model.nameTaken.set(clash(1));
  ASSERT_TRUE(pane->dialog().get());
  // This is the dialog's own id, not the question's 1 or 2, so a change means that another dialog
  // was put up.
  const auto first = pane->dialog().get()->id;
  model.nameTaken.set(clash(2));
  ASSERT_TRUE(pane->dialog().get());
  EXPECT_NE(pane->dialog().get()->id, first);
  const auto second = pane->dialog().get()->id;
  // Clearing the model's question must not close what is on screen: the dialog of the second clash
  // keeps its id.
  model.nameTaken.set(std::nullopt);
  ASSERT_TRUE(pane->dialog().get());
  EXPECT_EQ(pane->dialog().get()->id, second);
}

TEST_F(FilesPageTest, TwoPanesLightTheFocusedOneAndAClickMovesTheFocus) {
  auto& p = page();
  // The split makes the pane views anew, so the right pane exists from here on and both are read
  // from the page afterwards.
  panes_->split.set(true);
  ASSERT_NE(p.rightPane(), nullptr);
  EXPECT_EQ(p.leftPane()->objectName(), "files.pane.left");
  EXPECT_EQ(p.rightPane()->objectName(), "files.pane.right");
  EXPECT_TRUE(p.barLit(FileSide::kLeft));
  EXPECT_FALSE(p.barLit(FileSide::kRight));
  // Lets the new row take its sizes before the click. The point is in the picker's own coordinates
  // and has to lie within one half of a page 900 wide.
  QApplication::processEvents();
  QTest::mouseClick(p.rightPane()->picker(), Qt::LeftButton, {}, QPoint(400, 500));
  EXPECT_TRUE(panes_->focusedRight());
  EXPECT_TRUE(p.barLit(FileSide::kRight));
  EXPECT_FALSE(p.barLit(FileSide::kLeft));
  EXPECT_EQ(panes_->active(), panes_->right());
}

TEST_F(FilesPageTest, ClosingTheLeftPaneCarriesTheRightPanesSearchOn) {
  auto& p = page();
  // A shared pointer of its own, so that the model can be recognised after it has changed sides.
  auto right = panes_->right();
  showOn(*panes_->left(), "left-box");
  showOn(*right, "right-box");
  // Set without telling the page: it is only the old value that closing the left pane has to
  // replace.
  windowSearch_ = "left text";
  panes_->split.set(true);
  p.setOtherSearch("b");
  // The right model moves to the left side and its text "b" becomes the window's, while the page's
  // own copy is emptied. Of "a" and "b" one name matches, which gives the single row checked at
  // the end.
  p.closePane(FileSide::kLeft);
  EXPECT_EQ(windowSearch_, "b");
  EXPECT_EQ(p.otherSearch(), "");
  EXPECT_EQ(panes_->left(), right);
  ASSERT_NE(p.leftPane(), nullptr);
  EXPECT_EQ(p.rightPane(), nullptr);
  EXPECT_EQ(p.leftPane()->model(), right);
  EXPECT_EQ(p.leftPane()->toolbar()->placesButton()->text(), "right-box");
  EXPECT_EQ(p.leftPane()->table()->model()->rowCount(), 1);  // the search text came along
}

TEST_F(FilesPageTest, AfterClosingTheRightPaneASecondPaneStartsEmpty) {
  auto& p = page();
  showOn(*panes_->left(), "left-box");
  panes_->split.set(true);
  showOn(*panes_->right(), "right-box");
  p.setOtherSearch("x");
  p.closePane(FileSide::kRight);
  EXPECT_EQ(p.leftPane()->toolbar()->placesButton()->text(), "left-box");
  // Neither right-box nor the text "x" may come back with the second split: the new right pane
  // starts at its picker.
  panes_->split.set(true);
  ASSERT_NE(p.rightPane(), nullptr);
  EXPECT_TRUE(p.rightPane()->picker()->isVisibleTo(p.rightPane()));
  EXPECT_EQ(p.otherSearch(), "");
}

}  // namespace
}  // namespace norvo::app_files
