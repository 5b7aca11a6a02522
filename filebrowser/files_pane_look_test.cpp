// What a pane with an open host shows, without Qt: the toolbar's rules, the
// content chosen, and where opening and looking at items lead.
#include "filebrowser/files_pane_look.h"

#include <gtest/gtest.h>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "filebrowser/files_item_looks.h"
#include "filebrowser/testing/model_fixture.h"

namespace norvo::filebrowser {
namespace {

using testing::Entry;
using Button = FilesToolbarLook::PaneButton;

class FilesPaneLookTest : public testing::FilesModelTest {
 protected:
  // Goes to the folder and answers at once, because the path changes only when the listing is
  // answered.
  void showFolder(const std::string& path, const std::vector<Entry>& entries = {{"a"}}) {
    model_->go(path, true);
    answerListing(lastListing(), path, entries, 100, "/home/me");
  }
  void SetUp() override {
    // Runs first because the lines below need the model it sets up. Each test then starts in
    // /home/me with one item listed and nothing to go back to.
    FilesModelTest::SetUp();
    model_->open(sshHost("box"), "Box", std::nullopt, "/home/me");
    answerListing(lastListing(), "/home/me", {{"a"}}, 100, "/home/me");
  }
};

TEST_F(FilesPaneLookTest, NavigationIsEnabledByTheStacksAndTheParent) {
  auto look = toolbarLook(*model_, {});
  EXPECT_FALSE(look.back);
  EXPECT_FALSE(look.forward);
  EXPECT_TRUE(look.enclosing);
  showFolder("/");
  look = toolbarLook(*model_, {});
  EXPECT_TRUE(look.back);
  EXPECT_FALSE(look.enclosing) << "nothing encloses /";
  model_->goBack();
  // The listing for going back has not been answered here, yet forward is already enabled: the
  // stacks move with goBack itself.
  EXPECT_TRUE(toolbarLook(*model_, {}).forward);
  // Leaving empties the path, which takes away both the parent and the name in the search prompt.
  model_->leaveHost();
  look = toolbarLook(*model_, {});
  EXPECT_FALSE(look.enclosing) << "an empty path";
  EXPECT_EQ(look.searchPrompt, "Search in folder");
}

TEST_F(FilesPaneLookTest, TheSearchAndPaneControlsFollowTheSplit) {
  struct Case {
    const char* what;
    std::optional<bool> split;
    bool canClose;
    std::string prompt;
    int least, most;
    Button button;
    bool symbolOnly;
    int priority;
  };
  // The first two cases differ only in the button: split is false where a second pane could be
  // shown and absent where it could not. The home folder appears as "~" in the prompt.
  const Case cases[] = {
      {"one pane that can split", false, false, "Search in ~", 220, 220, Button::showTwoPanes, false, 0},
      {"one pane that cannot", std::nullopt, false, "Search in ~", 220, 220, Button::none, false, 0},
      {"one of two", true, true, "Search", 96, 140, Button::closePane, true, 1},
  };
  for (const Case& c : cases) {
    const auto look = toolbarLook(*model_, {"", c.split, c.canClose});
    EXPECT_EQ(look.searchPrompt, c.prompt) << c.what;
    EXPECT_EQ(look.searchLeast, c.least) << c.what;
    EXPECT_EQ(look.searchMost, c.most) << c.what;
    EXPECT_EQ(look.paneButton, c.button) << c.what;
    EXPECT_EQ(look.uploadSymbolOnly, c.symbolOnly) << c.what;
    EXPECT_EQ(look.pathBarPriority, c.priority) << c.what;
  }
  showFolder("/home/me/src");
  EXPECT_EQ(toolbarLook(*model_, {}).searchPrompt, "Search in src");
}

TEST_F(FilesPaneLookTest, TheScopePickerNeedsMoreThanWhiteSpace) {
  // The text is trimmed before it is tested, so " a " counts as a search while spaces and tabs
  // alone do not.
  for (const auto& [text, shown] : std::vector<std::pair<std::string, bool>>{
           {"", false}, {"   ", false}, {" \t ", false}, {" a ", true}}) {
    EXPECT_EQ(toolbarLook(*model_, {text, std::nullopt, false}).scope, shown) << "\"" << text << "\"";
  }
}

TEST_F(FilesPaneLookTest, SubfolderSearchesAndTheTrashShowTheList) {
  model_->asIcons.set(true);
  EXPECT_EQ(paneContent(*model_, ""), FilesContent::grid);
  model_->searchScope.set(FileSearchScope::kSubfolders);
  EXPECT_EQ(paneContent(*model_, "a"), FilesContent::list);
  EXPECT_EQ(searchMode(*model_, "a"), FilesColumns::search);
  // The scope is still set to subfolders here. A blank search does not count as one, so the scope
  // alone does not force the list.
  EXPECT_EQ(paneContent(*model_, " "), FilesContent::grid) << "leaving the search brings the grid back";
  // Set directly on the model, so the Trash rules are tested without listing a Trash folder.
  model_->isTrash.set(true);
  EXPECT_EQ(paneContent(*model_, ""), FilesContent::list);
  EXPECT_EQ(searchMode(*model_, ""), FilesColumns::trash);
  // searchMode tests the search before the Trash, so a subfolder search keeps its own columns
  // there too.
  EXPECT_EQ(searchMode(*model_, "a"), FilesColumns::search);
  EXPECT_FALSE(toolbarLook(*model_, {}).uploadEnabled);
}

TEST_F(FilesPaneLookTest, TheProblemViewAndTheSpinnerOnlyWhileNothingIsListed) {
  // Set by hand while one item is listed. The same text leads to the problem view only after the
  // reload below has failed.
  model_->problem.set("Permission denied");
  EXPECT_EQ(paneContent(*model_, ""), FilesContent::list) << "listed items stay";
  model_->reload();
  EXPECT_FALSE(showsSpinner(*model_)) << "a reload over items";
  failListing(lastListing(), "/home/me", "Permission denied");
  EXPECT_EQ(paneContent(*model_, ""), FilesContent::problem);
  model_->go("/home/me/new", true);
  // Both conditions hold now: a listing is under way and no items are left to show.
  EXPECT_TRUE(showsSpinner(*model_));
}

// Replaces the viewers with recorders: each callback adds a line to seen_, so a test compares the
// route an item took and opens no window.
class FilesItemLooksTest : public FilesPaneLookTest {
 protected:
  FilesItemLooks looks() {
    FilesItemLooks::Setup setup;
    setup.model = model_;
    // Decides by the name's ending alone: .txt is text, .png is not, and a name such as README
    // stays undecided and must be read to find out.
    setup.textKind = [](const FileItem& item) {
      if (item.name.ends_with(".txt")) return FileTextKind::text;
      if (item.name.ends_with(".png")) return FileTextKind::notText;
      return FileTextKind::undecided;
    };
    setup.view = [this](const FileItem& item) { seen_.push_back("view " + item.name); };
    // The callback is kept and not called, so the test decides when the file turns out not to be
    // text.
    setup.viewIfText = [this](const FileItem& item, std::function<void()> notText) {
      seen_.push_back("read " + item.name);
      notText_ = std::move(notText);
    };
    setup.preview = [this](const std::string& local) { seen_.push_back("preview " + local); };
    return FilesItemLooks(std::move(setup));
  }
  static FileItem file(std::string name, bool folder = false) {
    return testing::item(Entry(std::move(name), folder), "/home/me");
  }
  std::vector<std::string> seen_;
  std::function<void()> notText_;
};

TEST_F(FilesItemLooksTest, OpenAndLookRouteByCountAndKind) {
  struct Case {
    const char* what;
    bool open;  // else quick look
    std::vector<FileItem> items;
    std::vector<std::string> seen;
    std::string path = "/home/me";
  };
  // The path is where the last listing must point. Only opening a single folder moves it; the
  // other cases leave it at /home/me. With x, b.txt and c.txt the folder is skipped, b.txt is
  // viewed and c.txt is ignored.
  const Case cases[] = {
      {"open two", true, {file("a.txt"), file("b.txt")}, {}},
      {"open one folder", true, {file("src", true)}, {}, "/home/me/src"},
      {"open one file", true, {file("a.txt")}, {"view a.txt"}},
      {"look at folders", false, {file("x", true), file("y", true)}, {}},
      {"look past a folder", false, {file("x", true), file("b.txt"), file("c.txt")}, {"view b.txt"}},
      {"look at undecided", false, {file("README")}, {"read README"}},
  };
  for (const Case& c : cases) {
    seen_.clear();
    // Sends a listing for /home/me before each case, so a path left by the case before cannot pass
    // for this one's result.
    model_->go("/home/me", false);
    c.open ? looks().open(c.items) : looks().quickLook(c.items);
    EXPECT_EQ(seen_, c.seen) << c.what;
    EXPECT_EQ(listings().back().path(), c.path) << c.what;
  }
}

TEST_F(FilesItemLooksTest, WithoutAHostTextIsNotShown) {
  model_->leaveHost();
  looks().quickLook({file("a.txt"), file("README")});
  // Quick look takes the first file it is given, so the call above stops at a.txt and README needs
  // a call of its own.
  looks().quickLook({file("README")});
  EXPECT_TRUE(seen_.empty());
}

// This computer's files are previewed where they lie; a host's file that the
// host finds is not text is downloaded first.
TEST_F(FilesItemLooksTest, WhatIsNotTextIsPreviewed) {
  model_->open(thisComputer(), "This computer", std::nullopt, "/home/me");
  looks().quickLook({file("photo.png")});
  EXPECT_EQ(seen_, std::vector<std::string>{"preview /home/me/photo.png"});
  seen_.clear();
  const base::testing::TempDir caches("looks");
  // Points the cache at the temporary directory, so the download stays out of the user's own.
  // Declared after the directory, it is destroyed before it.
  const base::testing::ScopedEnv cacheHome("XDG_CACHE_HOME", caches.path().string());
  model_->open(sshHost("box"), "Box", std::nullopt, "/home/me");
  looks().quickLook({file("blob")});
  ASSERT_TRUE(notText_);
  // Stands for the host's finding that blob is not text. That starts a download, and as none
  // finishes here, no preview is recorded.
  notText_();
  EXPECT_EQ(seen_, std::vector<std::string>{"read blob"});
  EXPECT_EQ(model_->transfers().size(), 1u) << "the download shows as a transfer";
}

}  // namespace
}  // namespace norvo::filebrowser
