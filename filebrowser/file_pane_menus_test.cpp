/*
 * Each test builds a menu with filePaneMenu and turns it into one string per entry, so a single
 * comparison covers order, titles, marks and keys. The fixture opens the panes, answers their
 * listings by hand and fills a FilePaneMenuSetup whose hooks only append to ran_ or added_. The
 * setup copies search_ and favourites_ when it is made, so a test that changes them has to call
 * setup() again before it builds the next menu. Other tests run an entry, or call the pane
 * commands directly, and then read those records, the model's state or the requests that were
 * sent.
 */
#include "filebrowser/file_pane_menus.h"

#include <gtest/gtest.h>

#include <map>

#include "filebrowser/testing/model_fixture.h"

namespace norvo::filebrowser {
namespace {

using testing::Entry;

// A key as menus show it, in lower case: "ctrl+shift+right".
std::string keyText(const FilesKey& key) {
  using Name = FilesKey::Name;
  // The lookup below uses at(), which throws for a name missing here, so a menu that shows a new
  // key fails its test until the name is added.
  static const std::map<Name, std::string> kNames = {
      {Name::kTab, "tab"}, {Name::kLeft, "left"}, {Name::kRight, "right"}, {Name::kUp, "up"},
      {Name::kN, "n"},     {Name::kV, "v"},       {Name::kC, "c"},         {Name::kX, "x"},
      {Name::kA, "a"},     {Name::kZ, "z"},       {Name::kY, "y"},         {Name::kH, "h"},
      {Name::kL, "l"},     {Name::kR, "r"},       {Name::kF2, "f2"},       {Name::kF5, "f5"},
      {Name::kF6, "f6"},   {Name::kF7, "f7"},     {Name::kF8, "f8"},       {Name::kDelete, "delete"},
      {Name::kBackspace, "backspace"}};
  std::string text;
  // The modifiers come in a fixed order whatever the menu sets first: control, alt and shift with
  // kN give "ctrl+alt+shift+n".
  if (key.mods.control) text += "ctrl+";
  if (key.mods.alt) text += "alt+";
  if (key.mods.shift) text += "shift+";
  return text + kNames.at(key.name);
}

// An entry as one line: the title, "(off)" when disabled, "!" when
// destructive, and the key it shows; a divider is "--".
std::string menuLine(const FileMenuEntry& entry) {
  if (std::holds_alternative<FileMenuEntry::Divider>(entry.entry)) return "--";
  const auto& a = std::get<FileMenuEntry::Action>(entry.entry);
  std::string line = a.title;
  // The marks keep this order, so a disabled and destructive entry reads "Empty Trash… (off) !",
  // with a key, if it has one, after both.
  if (!a.enabled) line += " (off)";
  if (a.destructive) line += " !";
  if (a.keys) line += " [" + keyText(*a.keys) + "]";
  return line;
}

std::vector<std::string> menuLines(const std::vector<FileMenuEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(menuLine(e));
  return out;
}

// Compares the bare title, without the marks menuLine adds, and skips dividers. The result points
// into `entries` and is valid only as long as that vector lives; it is null when no title matches.
const FileMenuEntry::Action* menuEntryTitled(const std::vector<FileMenuEntry>& entries, std::string_view title) {
  for (const auto& e : entries)
    if (const auto* a = std::get_if<FileMenuEntry::Action>(&e.entry); a && a->title == title) return a;
  return nullptr;
}

// Matches the start of the rendered line, so a prefix may include marks: "Duplicate (off)" tests
// the disabled state, while "Rename" matches with or without a key behind it.
bool menuHas(const std::vector<FileMenuEntry>& entries, std::string_view prefix) {
  for (const auto& line : menuLines(entries))
    if (line.starts_with(prefix)) return true;
  return false;
}

// The left pane shows /home/me/src of host "box" (its host id set); the
// right pane, when given, shows /home/me/src/app of the same host.
class FilePaneMenusTest : public testing::FilesModelTest {
 protected:
  void SetUp() override {
    FilesModelTest::SetUp();
    // The pasteboard is shared by the whole process, so the earlier one is kept for TearDown, and
    // each test starts with a fresh one in memory and an empty files clipboard.
    previous_ = FilesPasteboard::shared();
    FilesPasteboard::setShared(std::make_shared<MemoryPasteboard>());
    FilesModel::filesClipboard().reset();
    model_->open(sshHost("box"), "Box", hostID_, "/home/me/src");
    // Answered before the second pane opens, because showOther() uses lastListing() again for that
    // pane's own request.
    answerListing(lastListing(), "/home/me/src", {{"app", true}, {"notes.txt"}});
    other_ = FilesModel::make(session_, queue_, history_);
    showOther(sshHost("box"), "/home/me/src/app");
  }
  void TearDown() override {
    // Without this, tests that run later in the same process would go on using this test's
    // pasteboard.
    FilesPasteboard::setShared(previous_);
    FilesModelTest::TearDown();
  }
  // Opens the pane without a host id and answers its listing at once with no entries, so it has
  // arrived in `folder` before a menu is built.
  void showOther(const cv1::Destination& where, const std::string& folder) {
    other_->open(where, "Other", std::nullopt, folder);
    answerListing(lastListing(), folder, {});
  }
  FilePaneMenuSetup setup(bool twoPanes = true, std::optional<FileSide> side = FileSide::kLeft) {
    FilePaneMenuSetup s;
    s.model = model_;
    if (twoPanes) s.other = other_;
    // A single pane has no side, so `side` counts only when there are two.
    s.side = twoPanes ? side : std::nullopt;
    s.search = search_;
    s.favourites = favourites_;
    s.quickLook = [this](const FileItem& item) { ran_.push_back("look " + item.name); };
    s.getInfo = [this](const FileItem& item) { ran_.push_back("info " + item.name); };
    s.showDialog = [this](kit::DialogContent content) { ran_.push_back("dialog " + content.title); };
    // Like the download hook, this records the first item's name only: a move of a, b and c is
    // logged as "move a".
    s.choose = [this](PlaceQuestion q) { ran_.push_back(std::string(q.move ? "move " : "copy ") + q.items.front().name); };
    s.pickFiles = [this] { ran_.push_back("pick"); };
    s.downloadToDownloads = [this](const std::vector<FileItem>& items) { ran_.push_back("download " + items.front().name); };
    s.copyText = [this](const std::string& text) { ran_.push_back("text " + text); };
    s.addFavourite = [this](hosts::SavedFavourite f) { added_.push_back(std::move(f)); };
    return s;
  }
  // The name is what follows the last slash, "/home/me/src/a" giving "a"; a path without a slash
  // becomes the name whole, since npos + 1 is 0. Fields not set here keep their defaults.
  static FileItem at(const std::string& path, bool folder = false, bool link = false) {
    FileItem i;
    i.path = path;
    i.name = path.substr(path.rfind('/') + 1);
    i.folder = folder;
    i.link = link;
    return i;
  }
  static void run(const std::vector<FileMenuEntry>& entries, std::string_view title) {
    const auto* a = menuEntryTitled(entries, title);
    // A failed ASSERT returns from this helper only, which keeps a null entry from being run; the
    // calling test goes on with its next line.
    ASSERT_NE(a, nullptr) << title;
    a->run();
  }

  // Given to model_ alone, and used again by tests that build a favourite of its host or check one
  // that was added.
  hosts::Uuid hostID_ = hosts::Uuid::random();
  std::shared_ptr<FilesPasteboard> previous_;
  std::shared_ptr<FilesModel> other_;
  std::string search_;
  std::vector<hosts::SavedFavourite> favourites_;
  std::vector<std::string> ran_;
  std::vector<hosts::SavedFavourite> added_;
};

// Whole menus are compared here, so the place of every divider counts too. The second pane shows
// /home/me/src/app, which is why its two entries end in "app".
TEST_F(FilePaneMenusTest, AFolderOfAHostWithASecondPaneOnTheSameHost) {
  EXPECT_EQ(menuLines(filePaneMenu(setup(), {at("/home/me/src/lib", true)})),
            (std::vector<std::string>{"Open", "Get Info", "Copy to Other \u203A app [ctrl+shift+right]",
                                      "Move to Other \u203A app [ctrl+alt+shift+right]", "--", "Rename\u2026 [f2]",
                                      "Duplicate", "Compress \u201Clib\u201D", "Move To\u2026", "Copy To\u2026", "--",
                                      "Copy [ctrl+c]", "Cut [ctrl+x]", "Copy Path", "Add to Favourites", "--", "Move to Trash ! [delete]"}));
  // A file of the host: Quick Look and Download to Downloads, no favourite.
  EXPECT_EQ(menuLines(filePaneMenu(setup(false), {at("/home/me/src/notes.txt")})),
            (std::vector<std::string>{"Quick Look", "Get Info", "Download to Downloads", "--", "Rename\u2026 [f2]",
                                      "Duplicate", "Compress \u201Cnotes.txt\u201D", "Move To\u2026", "Copy To\u2026",
                                      "--", "Copy [ctrl+c]", "Cut [ctrl+x]", "Copy Path", "--", "Move to Trash ! [delete]"}));
  // Already a favourite: no entry.
  favourites_.push_back({hosts::Uuid::random(), hostID_, "/home/me/src/lib", {}, {}});
  // The favourite has a random id of its own, so only its host id and path tie it to the clicked
  // folder.
  EXPECT_FALSE(menuHas(filePaneMenu(setup(), {at("/home/me/src/lib", true)}), "Add to Favourites"));
}

TEST_F(FilePaneMenusTest, ThisComputerOffersNeitherFavouritesNorDownloads) {
  model_->open(thisComputer(), "This computer", std::nullopt, "/tmp");
  answerListing(lastListing(), "/tmp", {{"f"}});
  EXPECT_FALSE(menuHas(filePaneMenu(setup(false), {at("/tmp/d", true)}), "Add to Favourites"));
  EXPECT_FALSE(menuHas(filePaneMenu(setup(false), {at("/tmp/f")}), "Download to Downloads"));
  // Several items with a folder among them and no second pane: a divider leads.
  EXPECT_EQ(menuLines(filePaneMenu(setup(false), {at("/tmp/d", true), at("/tmp/f")})).front(), "--");
}

TEST_F(FilePaneMenusTest, SearchResultsAndShowInFolder) {
  // Neither a search text nor a scope is set: the items simply lie one folder below the shown
  // /home/me/src. Their parents differ, a and b, and Duplicate and Compress are expected to stay
  // in the menu but disabled.
  const auto two = filePaneMenu(setup(false), {at("/home/me/src/a/x"), at("/home/me/src/b/y")});
  EXPECT_FALSE(menuHas(two, "Show in Folder"));
  EXPECT_TRUE(menuHas(two, "Duplicate (off)"));
  EXPECT_TRUE(menuHas(two, "Compress 2 Items (off)"));

  const auto one = filePaneMenu(setup(false), {at("/home/me/src/a/x")});
  // The position matters as well: the entry is expected directly after the first one.
  EXPECT_EQ(menuLines(one)[1], "Show in Folder");
  run(one, "Show in Folder");
  // The new listing is not answered, so the selection and the back stack are expected to change as
  // soon as the entry runs.
  EXPECT_EQ(listings().back().path(), "/home/me/src/a");
  EXPECT_EQ(model_->selection(), std::set<std::string>{"/home/me/src/a/x"});
  EXPECT_EQ(model_->backStack(), std::vector<std::string>{"/home/me/src"});
}

TEST_F(FilePaneMenusTest, CopyAndMoveToTheOtherPaneFollowItsState) {
  const auto file = std::vector{at("/home/me/src/notes.txt")};
  // `arrange` runs after the loop has put both panes back to a common state, so it sets only what
  // differs from that.
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::optional<FileSide> side;
    std::vector<std::string> expected;  // the Copy to and Move to lines
  };
  const std::vector<Case> cases = {
      {"the other pane at its home", [&] { showOther(sshHost("box"), "/home/me"); }, FileSide::kLeft,
       {"Copy to Other [ctrl+shift+right]", "Move to Other [ctrl+alt+shift+right]"}},
      {"in the right pane the arrow points left", [] {}, FileSide::kRight,
       {"Copy to Other \u203A app [ctrl+shift+left]", "Move to Other \u203A app [ctrl+alt+shift+left]"}},
      {"the other pane on another host", [&] { showOther(sshHost("elsewhere"), "/srv"); }, FileSide::kLeft,
       {"Copy to Other \u203A srv [ctrl+shift+right]"}},
      {"the other pane in the Trash", [&] { other_->isTrash.set(true); }, FileSide::kLeft, {}},
      // A listing whose Trash flag is not set: the Trash's own path says it.
      {"the other pane walked into the Trash's folder", [&] {
         // The pane is then opened on "old" below this folder, so comparing its path with the
         // Trash's own for equality alone would not be enough.
         other_->trashFolder.set("/home/me/.local/share/Trash/files");
         showOther(sshHost("box"), "/home/me/.local/share/Trash/files/old");
       }, FileSide::kLeft, {}},
      {"the other pane without host", [&] { other_->leaveHost(); }, FileSide::kLeft, {}},
      {"the other pane without a path", [&] { other_->path.set(""); }, FileSide::kLeft, {}},
      {"the other pane runs", [&] { other_->running.set(std::pair{7ull, std::string("Copy")}); }, FileSide::kLeft,
       {"Copy to Other \u203A app (off) [ctrl+shift+right]", "Move to Other \u203A app (off) [ctrl+alt+shift+right]"}},
      {"this pane runs", [&] { model_->running.set(std::pair{7ull, std::string("Copy")}); }, FileSide::kLeft,
       {"Copy to Other \u203A app [ctrl+shift+right]", "Move to Other \u203A app (off) [ctrl+alt+shift+right]"}},
  };
  for (const Case& c : cases) {
    // The cases share the same two panes, so what an earlier one left behind is undone first.
    // Otherwise the Trash flag set by one case would still hide the entries in the next.
    model_->running.set(std::nullopt);
    showOther(sshHost("box"), "/home/me/src/app");
    other_->running.set(std::nullopt);
    other_->isTrash.set(false);
    other_->trashFolder.set("");
    c.arrange();
    std::vector<std::string> toOther;
    // The lower-case "to" keeps "Copy To…" out, and the longer "Move to Other" keeps out "Move to
    // Trash", which has nothing to do with the other pane.
    for (const auto& line : menuLines(filePaneMenu(setup(true, c.side), file)))
      if (line.starts_with("Copy to ") || line.starts_with("Move to Other")) toOther.push_back(line);
    EXPECT_EQ(toOther, c.expected) << c.name;
  }
}

TEST_F(FilePaneMenusTest, LinksArchivesAndTheTrash) {
  struct Case {
    std::vector<FileItem> items;
    std::string present;
    std::string absent;
  };
  // One link has a title of its own, two share the plain one. "Extract" is expected whatever the
  // case of the extension, but not for a folder named like an archive, nor for ".zip", which has
  // nothing before its extension.
  const std::vector<Case> cases = {
      {{at("/home/me/src/l", false, true)}, "Move Link to Trash ! [delete]", "Move to Trash"},
      {{at("/home/me/src/l", false, true), at("/home/me/src/m", false, true)}, "Move to Trash ! [delete]", "Move Link"},
      {{at("/home/me/src/backup.TAR.GZ")}, "Extract", ""},
      {{at("/home/me/src/x.zip", true)}, "Open", "Extract"},
      {{at("/home/me/src/.zip")}, "Quick Look", "Extract"},
  };
  for (const Case& c : cases) {
    const auto entries = filePaneMenu(setup(false), c.items);
    EXPECT_TRUE(menuHas(entries, c.present)) << c.present;
    // Every line starts with the empty string, so checking an empty `absent` would always fail.
    if (!c.absent.empty()) {
      EXPECT_FALSE(menuHas(entries, c.absent)) << c.absent;
    }
  }
}

TEST_F(FilePaneMenusTest, TheTrashOffersPutBackOnlyWithEveryOrigin) {
  model_->isTrash.set(true);
  model_->trashRecords.set(true);
  // Only `kept` gets an origin below, so the pair stands for a selection that can be put back in
  // part.
  FileItem kept = at("/t/a"), lost = at("/t/b");
  kept.trashedFrom = "/home/me";
  // setup() passes the second pane as well, yet no entry to copy or move there is expected from
  // the Trash.
  EXPECT_EQ(menuLines(filePaneMenu(setup(), {kept})),
            (std::vector<std::string>{"Put Back", "Quick Look", "Get Info", "--",
                                      "Delete Immediately\u2026 ! [shift+delete]"}));
  EXPECT_EQ(menuLines(filePaneMenu(setup(), {kept, lost})),
            (std::vector<std::string>{"Put Back (off)", "--", "Delete Immediately\u2026 ! [shift+delete]"}));
  // Without trash records, even an item whose origin is set cannot be put back.
  model_->trashRecords.set(false);
  EXPECT_TRUE(menuHas(filePaneMenu(setup(), {kept}), "Put Back (off)"));
  run(filePaneMenu(setup(), {kept, lost}), "Delete Immediately\u2026");
  EXPECT_EQ(ran_.back().substr(0, 7), "dialog ");

  // The background: Empty Trash…, off while the Trash is empty.
  EXPECT_EQ(menuLines(filePaneMenu(setup(), {})), std::vector<std::string>{"Empty Trash\u2026 !"});
  // Until here the model still held app and notes.txt from SetUp, which kept Empty Trash enabled.
  model_->items.set({});
  EXPECT_EQ(menuLines(filePaneMenu(setup(), {})), std::vector<std::string>{"Empty Trash\u2026 (off) !"});

  // A subfolder search in the Trash shows the ordinary menu.
  model_->searchScope.set(FileSearchScope::kSubfolders);
  // isTrash is still true; the subfolder scope together with a search text is what changes the
  // menu.
  search_ = "a";
  EXPECT_TRUE(menuHas(filePaneMenu(setup(), {kept}), "Rename"));
}

TEST_F(FilePaneMenusTest, EntriesRunOnTheCapturedItems) {
  const std::vector items{at("/home/me/src/a"), at("/home/me/src/b"), at("/home/me/src/c")};
  // The setup is a temporary that is gone after this statement, so the entries run below have to
  // hold their own copies of its hooks and of the items.
  const auto entries = filePaneMenu(setup(), items);
  model_->selection.set({});  // the selection changes while the menu is open
  run(entries, "Copy Path");
  EXPECT_EQ(ran_.back(), "text /home/me/src/a\n/home/me/src/b\n/home/me/src/c");
  run(entries, "Move To\u2026");
  EXPECT_EQ(ran_.back(), "move a");
  run(entries, "Copy To\u2026");
  EXPECT_EQ(ran_.back(), "copy a");

  run(filePaneMenu(setup(), {at("/home/me/src/lib", true)}), "Add to Favourites");
  // Stops the test here if nothing was added, since added_[0] would otherwise read past the end of
  // an empty vector.
  ASSERT_EQ(added_.size(), 1u);
  EXPECT_EQ(added_[0].hostID, hostID_);
  EXPECT_EQ(added_[0].path, "/home/me/src/lib");
  // Both times have to come from one reading of the clock, as two readings could differ.
  EXPECT_EQ(added_[0].created, added_[0].modified);

  // Paste and Move Item Here are off because SetUp emptied both the pasteboard and the files
  // clipboard.
  EXPECT_EQ(menuLines(filePaneMenu(setup(), {})),
            (std::vector<std::string>{"New Folder\u2026 [ctrl+alt+shift+n]", "Paste (off) [ctrl+v]",
                                      "Move Item Here (off) [ctrl+alt+v]", "Upload\u2026"}));
}

TEST_F(FilePaneMenusTest, TargetPaneAndTheOperationsItRuns) {
  struct Case {
    std::optional<FileSide> side, toward;
    bool found;
  };
  // Only a direction equal to the pane's own side is refused. When either value is missing there
  // is nothing to be equal to, so the last two cases find the pane.
  for (const Case c : {Case{FileSide::kLeft, FileSide::kRight, true}, Case{FileSide::kLeft, FileSide::kLeft, false},
                       Case{FileSide::kRight, std::nullopt, true}, Case{std::nullopt, FileSide::kLeft, true}}) {
    EXPECT_EQ(targetPane(other_, c.side, c.toward) != nullptr, c.found);
  }
  EXPECT_EQ(targetPane(nullptr, std::nullopt, std::nullopt), nullptr);

  // Same host: a copy within it, then a move that leaves out what is there already.
  copyToOther(*model_, {at("/home/me/src/a")}, *other_);
  EXPECT_EQ(targetPane(other_, FileSide::kLeft, std::nullopt), nullptr);  // it runs now
  // back() takes the newest file operation sent, here the copy just started.
  auto op = sent_->of(cv1::AppToCore::kFileOp).back().file_op();
  EXPECT_EQ(op.kind(), cv1::FileOp::KIND_COPY);
  // The test never answers the copy, so the target's running state is cleared by hand before the
  // next operation.
  other_->running.set(std::nullopt);
  // The second item already lies in /home/me/src/app, the target folder, so only /home/me/src/a is
  // sent.
  moveToOther(*model_, {at("/home/me/src/a"), at("/home/me/src/app/b")}, *other_);
  op = sent_->of(cv1::AppToCore::kFileOp).back().file_op();
  EXPECT_EQ(op.kind(), cv1::FileOp::KIND_MOVE);
  EXPECT_EQ(std::vector<std::string>(op.paths().begin(), op.paths().end()), std::vector<std::string>{"/home/me/src/a"});
  EXPECT_EQ(op.target(), "/home/me/src/app");
  other_->running.set(std::nullopt);

  // Another host: a copy between hosts; a move does nothing.
  showOther(sshHost("elsewhere"), "/srv");
  // The move is expected to send nothing, so the number of requests is compared; back() would only
  // return the earlier move again.
  const auto before = sent_->of(cv1::AppToCore::kFileOp).size();
  moveToOther(*model_, {at("/home/me/src/a")}, *other_);
  EXPECT_EQ(sent_->of(cv1::AppToCore::kFileOp).size(), before);
  copyToOther(*model_, {at("/home/me/src/a")}, *other_);
  op = sent_->of(cv1::AppToCore::kFileOp).back().file_op();
  EXPECT_EQ(op.kind(), cv1::FileOp::KIND_PLACE);
  EXPECT_EQ(op.to().host(), "elsewhere");
  EXPECT_EQ(op.target(), "/srv");
}

}  // namespace
}  // namespace norvo::filebrowser
