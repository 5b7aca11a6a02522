// The layout of a pane with an open host, offscreen with synthesized
// clicks: the toolbar's rules, navigation through the path bar, the places
// menu and Enclosing Folder, the content chosen, the folder menu and the
// problem view.
#include "app/files/files_pane_layout.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "app/files/files_grid.h"
#include "app/files/files_host_picker.h"
#include "app/files/files_page.h"
#include "app/files/files_status_line.h"
#include "app/files/files_table_view.h"
#include "app/kit/components.h"
#include "filebrowser/testing/model_fixture.h"

namespace norvo::app_files {
namespace {

using filebrowser::FilesContent;
using filebrowser::testing::Entry;

// The test plays the host. The page runs over real pane models, each navigation leaves a listing
// request, and the test answers or fails it by hand, so the state between request and answer can
// be checked too.
class FilesPaneLayoutTest : public filebrowser::testing::FilesModelTest {
 protected:
  // The session, the queue and the history belong to the base fixture, so its SetUp runs before
  // they are handed to the context and the panes.
  void SetUp() override {
    FilesModelTest::SetUp();
    context_.connect = &connect_;
    context_.queue = queue_;
    context_.texts = filesTexts();
    panes_ = filebrowser::FilesPanes::make(session_, queue_, history_);
  }
  // Builds and shows the page at the given width, and must run before bar() or layout(), which
  // reach through page_. Events are processed once so that the layout has settled before a test
  // measures or clicks.
  FilesPage& page(int width = 1100) {
    // The search text lives in the fixture and not in the page: typing goes through the setter
    // into windowSearch_, and the notification tells listeners to read it back.
    FilesPage::Search search{[this] { return windowSearch_; }, [this](std::string text) {
                               windowSearch_ = std::move(text);
                               searchChanged_.notify();
                             },
                             &searchChanged_};
    page_ = std::make_unique<FilesPage>(panes_, context_, std::move(search), true);
    page_->resize(width, 600);
    page_->show();
    QApplication::processEvents();
    return *page_;
  }
  // The left pane shows `path` of "box", listed with `entries`.
  void showAt(const std::string& path, const std::vector<Entry>& entries = {{"a"}, {"sub", true}}) {
    auto& model = *panes_->left();
    // Only the first call opens the host. Later calls navigate on it with the flag that records
    // the folder left, so showAt("/") followed by another path leaves something for Back.
    if (!model.destination()) {
      model.open(sshHost("box"), "box", std::nullopt, path);
    } else {
      model.go(path, true);
    }
    // The answer names /home/me as the home, which is what lets /home/me/src/app be drawn as "~",
    // "src", "app".
    answerListing(lastListing(), path, entries, 100, "/home/me");
    QApplication::processEvents();
  }
  FilesPaneToolbar& bar() { return *page_->leftPane()->toolbar(); }
  FilesPaneLayout& layout() { return *page_->leftPane()->paneLayout(); }
  // The labels of the path parts from left to right, without the places button and the separators.
  QStringList partTitles() {
    QStringList out;
    for (auto* part : bar().partButtons()) out << part->text();
    return out;
  }

  connect::ConnectModel connect_;
  FilesContext context_;
  std::shared_ptr<filebrowser::FilesPanes> panes_;
  std::unique_ptr<FilesPage> page_;
  std::string windowSearch_;
  base::Observable searchChanged_;
};

TEST_F(FilesPaneLayoutTest, TheNavigationButtonsFollowTheStacksAndThePath) {
  page();
  showAt("/");
  EXPECT_FALSE(bar().enclosingButton()->isEnabled()) << "at /";
  EXPECT_FALSE(bar().backButton()->isEnabled());
  EXPECT_FALSE(bar().forwardButton()->isEnabled());
  EXPECT_EQ(partTitles(), QStringList{"/"});
  showAt("/home/me/src/app");
  EXPECT_EQ(partTitles(), (QStringList{"~", "src", "app"}));
  EXPECT_TRUE(bar().enclosingButton()->isEnabled());

  // Each way in remembers the folder left for Back and clears Forward.
  struct Way {
    const char* what;
    std::function<void()> click;
    std::string to;
  };
  // The order matters, since each way starts where the one before ended: part 1 of "~", "src",
  // "app" leads to src, its parent is /home/me, and the places menu goes on from there.
  const Way ways[] = {
      {"a path part", [&] { QTest::mouseClick(bar().partButtons().at(1), Qt::LeftButton); }, "/home/me/src"},
      {"Enclosing Folder", [&] { QTest::mouseClick(bar().enclosingButton(), Qt::LeftButton); }, "/home/me"},
      {"the places menu",
       [&] {
         QMenu* menu = bar().placesButton()->menu();
         // The menu is never opened here, so the signal that opening would send is emitted by hand
         // before its action is looked up.
         emit menu->aboutToShow();
         auto* action = menu->findChild<QAction*>("files.place.Documents");
         // A failed assertion leaves only this lambda; the loop goes on and its checks on the path
         // then fail as well.
         ASSERT_NE(action, nullptr);
         action->trigger();
       },
       "/home/me/Documents"},
  };
  filebrowser::cv1::Place documents;
  documents.set_kind(filebrowser::cv1::Place::KIND_DOCUMENTS);
  documents.set_name("Documents");
  documents.set_path("/home/me/Documents");
  // The place has to be in the model before the loop, or the third way finds no Documents action.
  panes_->left()->places.set({documents});
  for (const Way& way : ways) {
    auto& model = *panes_->left();
    const std::string from = model.path();
    // A planted entry: with Forward already empty, the check that navigation clears it would prove
    // nothing.
    model.forwardStack.set({"/somewhere"});
    way.click();
    // The request is checked before it is answered, and the stacks after.
    EXPECT_EQ(listings().back().path(), way.to) << way.what;
    answerListing(lastListing(), way.to, {{"a"}}, 100, "/home/me");
    EXPECT_EQ(model.backStack().back(), from) << way.what;
    EXPECT_TRUE(model.forwardStack().empty()) << way.what;
  }
  // The last way left /home/me for Documents, so /home/me is on top of the back stack, and going
  // back gives Forward something to hold.
  QTest::mouseClick(bar().backButton(), Qt::LeftButton);
  EXPECT_EQ(listings().back().path(), "/home/me");
  answerListing(lastListing(), "/home/me", {{"a"}}, 100, "/home/me");
  EXPECT_TRUE(bar().forwardButton()->isEnabled());
}

TEST_F(FilesPaneLayoutTest, ThePathBarKeepsTheCurrentFolderInView) {
  page(700);
  showAt("/home/me/a-rather-long-folder-name/another-long-folder-name/and-a-third-long-one/deep");
  QApplication::processEvents();
  // The local variable hides the fixture's bar(), hence the explicit this.
  QScrollBar* bar = this->bar().pathScroll()->horizontalScrollBar();
  // Without overflow the maximum is 0 and the comparisons with it would pass for a bar that never
  // scrolls.
  ASSERT_GT(bar->maximum(), 0) << "the path is wider than its bar";
  EXPECT_EQ(bar->value(), bar->maximum());
  // The resize changes the bar's room but not the path, so the end must stay in view without the
  // parts being made again.
  page_->resize(800, 600);
  QApplication::processEvents();
  EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(FilesPaneLayoutTest, TheSearchShowsTheListAndThePickerOnlyForRealText) {
  page();
  auto* grid = page_->leftPane()->grid();
  // The pane is set to icons for the whole test, so each time the list appears below, a rule has
  // overridden that choice.
  panes_->left()->asIcons.set(true);
  showAt("/home/me");
  EXPECT_EQ(layout().shown(), FilesContent::grid);
  EXPECT_TRUE(grid->isVisible());
  EXPECT_FALSE(page_->leftPane()->table()->isVisible());
  EXPECT_FALSE(bar().scopePicker()->isVisible());

  // The text reaches the window untrimmed; only the decision to show the picker treats spaces as
  // empty.
  bar().searchField()->field()->setText("   ");
  EXPECT_EQ(windowSearch_, "   ");
  EXPECT_FALSE(bar().scopePicker()->isVisible()) << "spaces are nothing to search for";
  bar().searchField()->field()->setText("a");
  EXPECT_TRUE(bar().scopePicker()->isVisible());
  QTest::mouseClick(bar().scopeButton(filebrowser::FileSearchScope::kSubfolders), Qt::LeftButton);
  EXPECT_EQ(panes_->left()->searchScope(), filebrowser::FileSearchScope::kSubfolders);
  EXPECT_EQ(layout().shown(), FilesContent::list) << "a subfolder search shows the list";
  EXPECT_TRUE(page_->leftPane()->table()->isVisible());
  EXPECT_FALSE(grid->isVisible());
  // The scope is left on Subfolders, so the emptied text alone is what ends the subfolder search.
  bar().searchField()->field()->setText("");
  EXPECT_EQ(layout().shown(), FilesContent::grid) << "leaving the search brings the grid back";
  panes_->left()->isTrash.set(true);
  EXPECT_EQ(layout().shown(), FilesContent::list) << "the Trash always shows the list";
  EXPECT_FALSE(bar().uploadButton()->isEnabled());
}

TEST_F(FilesPaneLayoutTest, OneOrTwoPanesShapeTheSearchAndThePaneButtons) {
  page(1500);
  showAt("/home/me");
  EXPECT_EQ(bar().searchField()->field()->placeholderText(), "Search in ~");
  EXPECT_EQ(bar().searchField()->width(), 220);
  EXPECT_TRUE(bar().splitButton()->isVisible());
  EXPECT_FALSE(bar().closePaneButton()->isVisible());
  EXPECT_EQ(bar().uploadButton()->text(), "Upload");
  QTest::mouseClick(bar().splitButton(), Qt::LeftButton);
  ASSERT_TRUE(panes_->split());
  panes_->right()->open(sshHost("nas"), "nas", std::nullopt, "/d");
  // The split pane has its own host and listing, and this answers the request of the pane just
  // opened.
  answerListing(lastListing(), "/d", {{"a"}});
  QApplication::processEvents();
  for (FilesView* pane : {page_->leftPane(), page_->rightPane()}) {
    FilesPaneToolbar* toolbar = pane->toolbar();
    // isVisibleTo looks at hiding between the button and its pane only, so the answer does not
    // depend on the widgets above the pane.
    EXPECT_TRUE(toolbar->closePaneButton()->isVisibleTo(pane));
    EXPECT_FALSE(toolbar->splitButton()->isVisibleTo(pane));
    EXPECT_EQ(toolbar->searchField()->field()->placeholderText(), "Search");
    EXPECT_EQ(toolbar->uploadButton()->text(), "");
    // The button has lost its text beside a second pane, so its name for assistive tools has to be
    // kept separately.
    EXPECT_EQ(toolbar->uploadButton()->accessibleName(), "Upload");
  }
  auto* search = page_->leftPane()->toolbar()->searchField();
  // With two panes the width may vary between these bounds, while the single pane above has
  // exactly 220.
  EXPECT_GE(search->width(), 96);
  EXPECT_LE(search->width(), 140);
  QTest::mouseClick(page_->leftPane()->toolbar()->closePaneButton(), Qt::LeftButton);
  EXPECT_FALSE(panes_->split());
}

TEST_F(FilesPaneLayoutTest, TheSpinnerShowsOnlyWhileNothingIsListedYet) {
  page();
  panes_->left()->open(sshHost("box"), "box", std::nullopt, "/d");
  // The request is deliberately still unanswered here, which is the state the spinner stands for.
  QApplication::processEvents();
  EXPECT_TRUE(layout().spinner()->isVisible());
  answerListing(lastListing(), "/d", {{"a"}});
  EXPECT_FALSE(layout().spinner()->isVisible());
  // This request stays unanswered too, but the item from the first listing is still there to show.
  panes_->left()->reload();
  EXPECT_FALSE(layout().spinner()->isVisible()) << "a reload over listed items";
}

TEST_F(FilesPaneLayoutTest, TheProblemViewOffersTryAgainAndHomeBelowTheRoot) {
  page();
  showAt("/home/me");
  panes_->left()->go("/home/me/locked", true);
  // The failure takes the place of the answer, so the pane is at the locked folder with nothing to
  // list.
  failListing(lastListing(), "/home/me/locked", "Permission denied");
  QApplication::processEvents();
  FilesProblemView* problem = layout().problemView();
  ASSERT_TRUE(problem->isVisible());
  EXPECT_EQ(problem->text()->text(), "Permission denied");
  EXPECT_TRUE(problem->homeButton()->isVisible());
  QTest::mouseClick(problem->tryAgainButton(), Qt::LeftButton);
  EXPECT_EQ(listings().back().path(), "/home/me/locked");
  failListing(lastListing(), "/home/me/locked", "Permission denied");
  QTest::mouseClick(problem->homeButton(), Qt::LeftButton);
  // Home is asked for as "~" and the host's answer turns it into /home/me.
  EXPECT_EQ(listings().back().path(), "~");
  answerListing(lastListing(), "/home/me", {{"a"}}, 100, "/home/me");
  EXPECT_FALSE(problem->isVisible());
  // A folder that could not be listed still counts as visited, so Back leads to it.
  EXPECT_EQ(panes_->left()->backStack().back(), "/home/me/locked");

  panes_->left()->go("/", true);
  failListing(lastListing(), "/", "Permission denied");
  QApplication::processEvents();
  EXPECT_TRUE(problem->isVisible());
  EXPECT_FALSE(problem->homeButton()->isVisible()) << "at / only Try Again";
}

TEST_F(FilesPaneLayoutTest, TheFolderMenuDrawsItsChoicesAndLeavesTheHost) {
  page();
  showAt("/home/me");
  FileMenu* menu = bar().showFolderMenu();
  ASSERT_NE(menu, nullptr);
  QStringList titles;
  QMenu* sortBy = nullptr;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    titles << action->text();
    if (action->menu() && action->text() == "Sort By") sortBy = action->menu();
  }
  EXPECT_EQ(titles, (QStringList{"New Folder\u2026", "Paste", "Undo", "Redo", "View", "Show Hidden Files", "Sort By",
                                 "Reload", "Choose Another Place"}));
  ASSERT_NE(sortBy, nullptr);
  // Nothing has set a sort order yet, so the checked first entry is the default, and the third one
  // is seen to select kModified.
  ASSERT_EQ(sortBy->actions().size(), 3);
  EXPECT_TRUE(sortBy->actions().at(0)->isCheckable());
  EXPECT_TRUE(sortBy->actions().at(0)->isChecked());
  sortBy->actions().at(2)->trigger();
  EXPECT_EQ(panes_->left()->sort(), filebrowser::FileSort::kModified);
  // The entries are gathered each time the menu opens, so it is closed and shown again for the
  // second choice.
  menu->close();
  menu = bar().showFolderMenu();
  for (QAction* action : menu->actions())
    if (action->text() == "Choose Another Place") action->trigger();
  // Leaving the host puts the pane back to its picker once the events have run.
  QApplication::processEvents();
  EXPECT_TRUE(page_->leftPane()->picker()->isVisible());
}

}  // namespace
}  // namespace norvo::app_files
