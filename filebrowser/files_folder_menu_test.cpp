// The folder menu per mode, its undo titles and marks, and what the
// problem view offers.
#include "filebrowser/files_folder_menu.h"

#include <gtest/gtest.h>

#include "filebrowser/testing/model_fixture.h"

namespace norvo::filebrowser {
namespace {

// The menu as lines: a title, "*" when marked, " (dim)" when disabled; a
// submenu's options after " > "; "-" for a divider.
std::vector<std::string> folderMenuLines(const std::vector<FileMenuEntry>& entries) {
  // Each entry takes exactly one line whatever its type, so an index into the result is the
  // entry's place in the menu, dividers included.
  std::vector<std::string> out;
  for (const FileMenuEntry& entry : entries) {
    if (const auto* a = std::get_if<FileMenuEntry::Action>(&entry.entry)) {
      out.push_back(a->title + (a->enabled ? "" : " (dim)"));
    } else if (const auto* c = std::get_if<FileMenuEntry::Check>(&entry.entry)) {
      out.push_back(c->title + (c->checked ? "*" : ""));
    } else if (const auto* s = std::get_if<FileMenuEntry::Submenu>(&entry.entry)) {
      std::string line = s->title + " >";
      // The recursion gives each option its own mark, so a submenu still takes a single line: a
      // folder sorted by name reads "Sort By > Name* Size Date Modified".
      for (const auto& option : folderMenuLines(s->entries)) line += " " + option;
      out.push_back(line);
    } else {
      out.push_back("-");
    }
  }
  return out;
}

// Runs the entry with this title wherever it sits. It does not look at `enabled`, and a title that
// is not in the menu runs nothing, so a test has to check the effect afterwards.
void chooseEntry(const std::vector<FileMenuEntry>& entries, const std::string& title) {
  for (const FileMenuEntry& entry : entries) {
    if (const auto* a = std::get_if<FileMenuEntry::Action>(&entry.entry); a && a->title == title) return a->run();
    if (const auto* c = std::get_if<FileMenuEntry::Check>(&entry.entry); c && c->title == title) return c->run();
    // The nested call does not report a hit and the loop goes on after it, so a title must occur
    // once in the whole menu for one entry to run.
    if (const auto* s = std::get_if<FileMenuEntry::Submenu>(&entry.entry)) chooseEntry(s->entries, title);
  }
}

class FolderMenuTest : public testing::FileOpsTest {
 protected:
  // Builds the menu afresh from the model at the time of the call. Titles and marks in an earlier
  // result do not follow later changes, which is why the tests ask again after every choice.
  std::vector<FileMenuEntry> menu(FilesColumns mode, bool twoPanes = false) {
    FolderMenuSetup setup;
    setup.model = model_;
    setup.mode = mode;
    setup.askNewFolder = [this] { asked_.push_back("new folder"); };
    setup.askEmptyTrash = [this] { asked_.push_back("empty trash"); };
    // Left unset with one pane; Close Pane is expected only in the menu built with two.
    if (twoPanes) setup.closePane = [this] { asked_.push_back("close pane"); };
    return folderMenu(setup);
  }
  std::vector<std::string> asked_;
};

TEST_F(FolderMenuTest, EachModeOffersItsEntriesAndSortKeys) {
  EXPECT_EQ(folderMenuLines(menu(FilesColumns::folder)),
            (std::vector<std::string>{"New Folder\u2026", "Paste (dim)", "-", "Undo (dim)", "Redo (dim)", "-",
                                      "View > as List* as Icons", "Show Hidden Files",
                                      "Sort By > Name* Size Date Modified", "-", "Reload", "Choose Another Place"}));
  // Index 8 is the sort submenu: two actions, a divider, Undo and Redo, a divider, View and Show
  // Hidden Files come before it.
  EXPECT_EQ(folderMenuLines(menu(FilesColumns::search))[8], "Sort By > Name* Where Size Date Modified");
  model_->isTrash.set(true);
  EXPECT_EQ(folderMenuLines(menu(FilesColumns::trash, true)),
            (std::vector<std::string>{"-", "Undo (dim)", "Redo (dim)", "-", "Show Hidden Files",
                                      "Sort By > Name* Original Location Date Deleted Size", "-", "Empty Trash\u2026",
                                      "Reload", "Choose Another Place", "Close Pane"}));
  model_->items.set({});
  // With no items left, Empty Trash keeps its place at index 7 and is dimmed, not dropped.
  EXPECT_EQ(folderMenuLines(menu(FilesColumns::trash))[7], "Empty Trash\u2026 (dim)");
}

TEST_F(FolderMenuTest, TheChoicesSetTheModelAndAKeyNotOfferedStaysUnmarked) {
  chooseEntry(menu(FilesColumns::folder), "as Icons");
  EXPECT_TRUE(model_->asIcons());
  chooseEntry(menu(FilesColumns::folder), "Show Hidden Files");
  EXPECT_TRUE(model_->showsHidden());
  EXPECT_EQ(folderMenuLines(menu(FilesColumns::folder))[6], "View > as List as Icons*");
  EXPECT_EQ(folderMenuLines(menu(FilesColumns::folder))[7], "Show Hidden Files*");
  // Date Deleted is offered by the trash menu alone, so the key is set there and then looked for
  // in the folder menu, where no option carries a mark.
  chooseEntry(menu(FilesColumns::trash), "Date Deleted");
  EXPECT_EQ(model_->sort(), FileSort::kDeleted);
  EXPECT_EQ(folderMenuLines(menu(FilesColumns::folder))[8], "Sort By > Name Size Date Modified");
  EXPECT_EQ(model_->sort(), FileSort::kDeleted) << "the key stays in force";
}

TEST_F(FolderMenuTest, UndoIsTitledByTheStepAndThePaneCommandsAct) {
  model_->newFolder("new");
  finish({{"", "/d/new"}});
  const auto entries = folderMenuLines(menu(FilesColumns::folder));
  // No " (dim)" follows the title, so this also checks that Undo has become enabled.
  EXPECT_EQ(entries[3], "Undo New Folder");
  EXPECT_EQ(entries[4], "Redo (dim)");
  chooseEntry(menu(FilesColumns::folder), "New Folder\u2026");
  chooseEntry(menu(FilesColumns::folder, true), "Close Pane");
  EXPECT_EQ(asked_, (std::vector<std::string>{"new folder", "close pane"}));
  chooseEntry(menu(FilesColumns::folder), "Choose Another Place");
  EXPECT_FALSE(model_->destination()) << "the pane is back on the host picker";
}

TEST_F(FolderMenuTest, HomeIsOfferedBelowTheRootAndBackReturns) {
  model_->go("/d/locked", true);
  // A failed fresh listing still makes the asked folder the pane's path. That is what lets goHome
  // remember /d/locked and goBack return to it below.
  failListing(lastListing(), "/d/locked", "Permission denied");
  ASSERT_TRUE(problemOffersHome(*model_));
  goHome(*model_);
  EXPECT_EQ(listings().back().path(), "~");
  answerListing(lastListing(), "/home/me", {});
  model_->goBack();
  EXPECT_EQ(listings().back().path(), "/d/locked");
  // The listing asked by goBack is still unanswered here. This newer one takes over the model's
  // token, so the failure that follows is the one that counts.
  model_->go("/", true);
  failListing(lastListing(), "/", "Permission denied");
  EXPECT_FALSE(problemOffersHome(*model_));
}

}  // namespace
}  // namespace norvo::filebrowser
