/*
 * Checks how key presses become file commands and what those commands do in a two-pane browser. A
 * key goes through FileShortcut or linuxFilesEdit to a FileEdit, which FilePaneCommands first
 * judges with canEdit and then carries out with edit. The fixture swaps in an in-memory clipboard,
 * plays the core by answering listings by hand, and counts the questions a pane passes to its
 * view. Operations are checked as the messages sent to the core, so no real file is touched. State
 * carries over within a test, so the order of its steps matters.
 */
#include "filebrowser/file_commands.h"

#include <gtest/gtest.h>

#include "filebrowser/testing/model_fixture.h"

namespace norvo::filebrowser {
namespace {

using Key = FileShortcut::Key;
using Kind = FileEdit::Kind;

// The four flags are positional: control, alt, shift, super. So {true, false, true, false} is
// Control with Shift.
constexpr LinuxKeyMods kNoMods{};
constexpr LinuxKeyMods kShiftOnly{false, false, true, false};
constexpr LinuxKeyMods kCtrlOnly{true, false, false, false};
constexpr LinuxKeyMods kAltOnly{false, true, false, false};
constexpr LinuxKeyMods kCtrlShift{true, false, true, false};
constexpr LinuxKeyMods kCtrlAlt{true, true, false, false};
constexpr LinuxKeyMods kCtrlAltShift{true, true, true, false};
constexpr LinuxKeyMods kCtrlAltShiftSuper{true, true, true, true};
constexpr LinuxKeyMods kSuperOnly{false, false, false, true};

// Two panes on host "box", each showing "/d" with "a" selected; the clipboard
// holds a copy of the left pane's "b".
class FileCommandsTest : public testing::FilesModelTest {
 protected:
  // The shared pasteboard is replaced before anything is copied, and the old one is kept for
  // TearDown. The right pane gets the same session, queue and history as the left, so both panes'
  // requests land in one list of sent messages.
  void SetUp() override {
    FilesModelTest::SetUp();
    previous_ = FilesPasteboard::shared();
    FilesPasteboard::setShared(board_);
    right_ = FilesModel::make(session_, queue_, history_);
    for (auto* pane : {&model_, &right_}) {
      (*pane)->open(sshHost("box"), "Box", std::nullopt, "/d");
      // Answers the pane just opened before the loop opens the next one, because lastListing() is
      // the newest request.
      answerListing(lastListing(), "/d", {{"a"}, {"b"}});
      (*pane)->selection.set({"/d/a"});
    }
    // Gives the paste cases something to paste; without it kPasteMoving could not be expected to
    // run in the key table.
    model_->copyToClipboard({testing::item({"b"})}, false);
  }
  void TearDown() override {
    // The pasteboard is shared beyond this fixture, so leaving board_ in place would carry this
    // test's clipboard into later tests.
    FilesPasteboard::setShared(previous_);
    FilesModelTest::TearDown();
  }
  // Builds the commands of one pane with the other pane as its counterpart. The callbacks record
  // the call and do nothing else, and they capture this, so the result must not outlive the
  // fixture.
  FilePaneCommands commands(FileSide side) {
    FilePaneCommands::Setup setup;
    setup.model = side == FileSide::kLeft ? model_ : right_;
    setup.other = side == FileSide::kLeft ? right_ : model_;
    setup.side = side;
    setup.switchSide = [this] { ++switched_; };
    setup.askNewFolder = [this] { ++askedName_; };
    // Adds the number of items, not of questions: one question about two items adds 2.
    setup.askDeleteForGood = [this](const std::vector<FileItem>& items) { askedDelete_ += items.size(); };
    setup.askRename = [this](const FileItem& item) { askedRename_.push_back(item.path); };
    setup.openLocation = [this] { ++locations_; };
    return FilePaneCommands(std::move(setup));
  }
  // Collects the file operations sent since the test began, in order. The list is never reset, so
  // a test that sends several compares its size before and after.
  std::vector<cv1::FileOp> fileOps() const {
    std::vector<cv1::FileOp> out;
    for (const auto& m : sent_->of(cv1::AppToCore::kFileOp)) out.push_back(m.file_op());
    return out;
  }

  std::shared_ptr<MemoryPasteboard> board_ = std::make_shared<MemoryPasteboard>();
  std::shared_ptr<FilesPasteboard> previous_;
  std::shared_ptr<FilesModel> right_;
  int switched_ = 0;
  int askedName_ = 0;
  std::size_t askedDelete_ = 0;
  std::vector<std::string> askedRename_;
  int locations_ = 0;
};

// A key in a pane: the command it runs, or none when it goes on to the
// view's ordinary handling (no shortcut, no command, or refused).
TEST_F(FileCommandsTest, KeysRunTheirCommandOnlyWhereItIsPossible) {
  struct Case {
    Key key;
    LinuxKeyMods mods;
    FileSide side;
    std::optional<FileEdit> runs;
  };
  const auto left = FileSide::kLeft, right = FileSide::kRight;
  // Accepted chords stand beside near misses, so a match that ignores a modifier fails: F5 runs
  // plain or with Shift, but not with Control and Shift.
  const Case cases[] = {
      {Key::kTab, kNoMods, left, FileEdit{Kind::kSwitchSide}},
      {Key::kTab, kShiftOnly, right, FileEdit{Kind::kSwitchSide}},  // Backtab switches too
      {Key::kTab, kCtrlShift, left, std::nullopt},                  // Command-Tab
      {Key::kTab, kAltOnly, left, std::nullopt},                    // Option-Tab
      {Key::kTab, kCtrlOnly, left, std::nullopt},                   // Control-Tab
      {Key::kTab, kSuperOnly, left, std::nullopt},
      {Key::kF5, kNoMods, left, FileEdit{Kind::kCopyToOther}},
      {Key::kF5, kShiftOnly, left, FileEdit{Kind::kCopyToOther}},
      {Key::kF5, kCtrlShift, left, std::nullopt},  // Command-F5
      {Key::kF6, kNoMods, right, FileEdit{Kind::kMoveToOther}},
      {Key::kF7, kNoMods, left, FileEdit{Kind::kNewFolder}},
      {Key::kF8, kNoMods, left, FileEdit{Kind::kTrash}},
      {Key::kF8, kAltOnly, left, std::nullopt},
      // Copy toward the other side only; toward its own side the key goes on.
      {Key::kRight, kCtrlShift, right, std::nullopt},
      {Key::kRight, kCtrlShift, left, FileEdit{Kind::kCopyToOther, right}},
      {Key::kLeft, kCtrlAltShift, right, FileEdit{Kind::kMoveToOther, left}},
      {Key::kLeft, kCtrlAltShiftSuper, right, std::nullopt},
      {Key::kLeft, kCtrlAlt, right, std::nullopt},
      {Key::kLeft, kCtrlOnly, right, std::nullopt},
      {Key::kN, kCtrlAltShift, left, FileEdit{Kind::kNewFolder}},  // Command-Shift-N
      {Key::kN, kCtrlShift, left, std::nullopt},                   // Command-N
      {Key::kN, kCtrlAlt, left, std::nullopt},                     // Command-Option-N
      {Key::kV, kCtrlAlt, left, FileEdit{Kind::kPasteMoving}},     // Command-Option-V
      {Key::kV, kCtrlAltShift, left, std::nullopt},
      {Key::kV, kCtrlShift, left, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto shortcut = FileShortcut::fromLinux(c.key, c.mods);
    const auto edit = shortcut ? shortcut->edit() : std::nullopt;
    // The edit comes from key and modifiers alone, so the side matters first in canEdit.
    // Control+Shift+Right means copy to the right on both sides: the left pane accepts it and the
    // right pane, already there, refuses.
    const bool runs = edit && commands(c.side).canEdit(*edit);
    // Compares the whole edit, including the side it names, so an arrow that copies toward the
    // wrong pane fails too.
    EXPECT_EQ(runs ? edit : std::nullopt, c.runs)
        << "key " << static_cast<int>(c.key) << " ctrl " << c.mods.control << " alt " << c.mods.alt << " shift "
        << c.mods.shift << " super " << c.mods.super << " side " << static_cast<int>(c.side);
    // A menu shows the keys its handler takes.
    if (edit) {
      // Also runs for edits the pane refused. Shortcuts are compared, not modifiers, so the chord
      // shown may differ from the one pressed as long as it leads to the same shortcut.
      EXPECT_EQ(FileShortcut::fromLinux(c.key, shortcut->linuxMods()), shortcut);
    }
  }
}

// The keys of every Linux file manager: each key's command, F5 beside two
// panes, and the key a menu shows for a command gives that command back.
TEST(LinuxFilesKeys, EachKeyItsCommandAndMenusShowAKeyThatWorks) {
  using Name = FilesKey::Name;
  struct Case {
    Name name;
    LinuxKeyMods mods;
    bool twoPanes;
    std::optional<Kind> runs;
  };
  // The strictness differs by key: Alt added to Control+C gives no command, yet
  // Control+Alt+Shift+Z is still redo. The same key can also depend on the pane count, as F5 does,
  // while Control+R refreshes beside two panes too.
  const Case cases[] = {
      {Name::kC, kCtrlOnly, false, Kind::kCopy},         {Name::kC, kCtrlShift, false, Kind::kCopy},
      {Name::kC, kCtrlAlt, false, std::nullopt},         {Name::kX, kCtrlOnly, false, Kind::kCut},
      {Name::kV, kCtrlOnly, false, Kind::kPaste},        {Name::kV, kCtrlShift, true, Kind::kPaste},
      {Name::kA, kCtrlOnly, false, Kind::kSelectAll},    {Name::kZ, kCtrlOnly, false, Kind::kUndo},
      {Name::kZ, kCtrlShift, false, Kind::kRedo},        {Name::kY, kCtrlOnly, false, Kind::kRedo},
      {Name::kZ, kCtrlAltShift, false, Kind::kRedo},     {Name::kF2, kNoMods, false, Kind::kRename},
      {Name::kF2, kShiftOnly, false, std::nullopt},      {Name::kDelete, kNoMods, false, Kind::kTrash},
      {Name::kDelete, kShiftOnly, false, Kind::kDeleteForGood},
      {Name::kUp, kAltOnly, false, Kind::kEnclosingFolder},
      {Name::kUp, kNoMods, false, std::nullopt},         {Name::kBackspace, kNoMods, false, Kind::kEnclosingFolder},
      {Name::kLeft, kAltOnly, true, Kind::kBack},        {Name::kRight, kAltOnly, false, Kind::kForward},
      {Name::kH, kCtrlOnly, false, Kind::kShowHidden},   {Name::kL, kCtrlOnly, false, Kind::kOpenLocation},
      {Name::kR, kCtrlOnly, true, Kind::kRefresh},       {Name::kF5, kNoMods, false, Kind::kRefresh},
      // With two panes F5 is the copy key of FileShortcut.
      {Name::kF5, kNoMods, true, std::nullopt},          {Name::kC, kCtrlAltShiftSuper, false, std::nullopt},
  };
  for (const Case& c : cases) {
    // Checks the mapping alone, with no pane to ask, so a command found here may still be refused
    // by canEdit.
    const auto edit = linuxFilesEdit({c.name, c.mods}, c.twoPanes);
    EXPECT_EQ(edit ? std::optional(edit->kind) : std::nullopt, c.runs) << static_cast<int>(c.name);
  }
  for (Kind kind : {Kind::kCopy, Kind::kCut, Kind::kPaste, Kind::kSelectAll, Kind::kUndo, Kind::kRedo, Kind::kTrash,
                    Kind::kRename, Kind::kDeleteForGood, Kind::kEnclosingFolder, Kind::kBack, Kind::kForward,
                    Kind::kShowHidden, Kind::kOpenLocation, Kind::kRefresh}) {
    const auto key = shownKey(FileEdit{kind});
    ASSERT_TRUE(key) << static_cast<int>(kind);
    // Asked for one pane, since with two F5 no longer means refresh.
    EXPECT_EQ(linuxFilesEdit(*key, false), FileEdit{kind}) << static_cast<int>(kind);
  }
  // Redo answers to three chords in the table above, so the one a menu shows is pinned here.
  EXPECT_EQ(shownKey(FileEdit{Kind::kRedo}), (FilesKey{Name::kZ, kCtrlShift}));
  // The side in the edit picks the arrow: copying to the left shows Control+Shift+Left, while a
  // move without a side shows F6.
  EXPECT_EQ(shownKey(FileEdit{Kind::kCopyToOther, FileSide::kLeft}), (FilesKey{Name::kLeft, kCtrlShift}));
  EXPECT_EQ(shownKey(FileEdit{Kind::kMoveToOther}), (FilesKey{Name::kF6, kNoMods}));
}

TEST_F(FileCommandsTest, TheLinuxKeysCommandsActOnThePane) {
  auto left = commands(FileSide::kLeft);
  // One item selected: rename asks its name; two: no rename.
  ASSERT_TRUE(left.canEdit({Kind::kRename}));
  left.edit({Kind::kRename});
  EXPECT_EQ(askedRename_, std::vector<std::string>{"/d/a"});
  model_->selection.set({"/d/a", "/d/b"});
  EXPECT_FALSE(left.canEdit({Kind::kRename}));
  left.edit({Kind::kDeleteForGood});
  EXPECT_EQ(askedDelete_, 2u);
  EXPECT_TRUE(fileOps().empty()) << "deleting for good only asks";

  left.edit({Kind::kShowHidden});
  EXPECT_TRUE(model_->showsHidden());
  EXPECT_FALSE(left.canEdit({Kind::kBack}));
  // Counted after kShowHidden, so a listing which that command may send is not taken for the
  // refresh.
  const auto before = listings().size();
  left.edit({Kind::kRefresh});
  ASSERT_EQ(listings().size(), before + 1);
  EXPECT_EQ(listings().back().path(), "/d");
  answerListing(lastListing(), "/d", {{"a"}, {"b"}});
  left.edit({Kind::kEnclosingFolder});
  EXPECT_EQ(listings().back().path(), "/");
  answerListing(lastListing(), "/", {{"d", true}});
  // The single entry also shows that refreshing "/d" did not add it to the back stack a second
  // time.
  EXPECT_EQ(model_->backStack(), std::vector<std::string>{"/d"});
  ASSERT_TRUE(left.canEdit({Kind::kBack}));
  left.edit({Kind::kBack});
  EXPECT_EQ(listings().back().path(), "/d");
  // The listing that Back asked for is still unanswered here, so opening a location must be
  // possible while a folder loads.
  EXPECT_TRUE(left.canEdit({Kind::kOpenLocation}));
  left.edit({Kind::kOpenLocation});
  EXPECT_EQ(locations_, 1);
}

TEST_F(FileCommandsTest, ThePaneHandsOnWhatOnlyAViewCanDo) {
  auto left = commands(FileSide::kLeft);
  left.edit({Kind::kSwitchSide});
  left.edit({Kind::kNewFolder});
  EXPECT_EQ(switched_, 1);
  EXPECT_EQ(askedName_, 1);

  // In the Trash, F8 asks before deleting for good and sends nothing yet.
  model_->go("/t", false);
  answerListing(lastListing(), "/t", {{"x"}});
  model_->isTrash.set(true);
  model_->selection.set({"/t/x"});
  // Refused although "x" is selected and the clipboard still holds the copy from SetUp, so the
  // Trash itself is the reason.
  EXPECT_FALSE(left.canEdit({Kind::kCut}));
  EXPECT_FALSE(left.canEdit({Kind::kPasteMoving}));
  // The same kTrash edit stays possible in the Trash, but there it turns into a question about the
  // one selected item.
  ASSERT_TRUE(left.canEdit({Kind::kTrash}));
  left.edit({Kind::kTrash});
  EXPECT_EQ(askedDelete_, 1u);
  EXPECT_TRUE(fileOps().empty());
  // Nor can the other pane send its items into a Trash.
  EXPECT_FALSE(commands(FileSide::kRight).canEdit({Kind::kCopyToOther}));
}

TEST_F(FileCommandsTest, CopyAndMoveToTheOtherPaneRunThere) {
  struct Case {
    Kind kind;
    cv1::FileOp::Kind sent;
  };
  for (const Case c : {Case{Kind::kCopyToOther, cv1::FileOp::KIND_COPY}, Case{Kind::kMoveToOther, cv1::FileOp::KIND_MOVE}}) {
    // Both panes start in "/d", so the right one moves to "/e"; otherwise the target could not
    // show which pane's folder was used.
    right_->go("/e", false);
    answerListing(lastListing(), "/e", {});
    const auto before = fileOps().size();
    commands(FileSide::kLeft).edit({c.kind, FileSide::kRight});
    ASSERT_EQ(fileOps().size(), before + 1);
    // Takes a copy because fileOps() returns a temporary list, and a reference into it would
    // dangle after this statement.
    const cv1::FileOp op = fileOps().back();
    EXPECT_EQ(op.kind(), c.sent);
    EXPECT_EQ(op.target(), "/e");
    EXPECT_EQ(std::vector<std::string>(op.paths().begin(), op.paths().end()), std::vector<std::string>{"/d/a"});
    // The other pane runs it: its next command waits.
    EXPECT_TRUE(right_->running());
    EXPECT_FALSE(commands(FileSide::kLeft).canEdit({Kind::kCopyToOther}));
    // No core finishes the operation here, so it is cleared by hand. Otherwise the second round's
    // move would be refused, as the line above has just shown for a copy.
    right_->running.set(std::nullopt);
  }
}

}  // namespace
}  // namespace norvo::filebrowser
