// The collection's keys, by physical place where the Part says so, and the
// menu bar's way in.
#include "app/files/files_collection.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <cstdlib>

#include "app/kit/testing/under_x.h"

namespace norvo::app_files {
namespace {

using filebrowser::FileEdit;
using Kind = filebrowser::FileEdit::Kind;

// The collection's source callbacks read and write this fixture's own fields, so a test sets
// `refused_` or `typing_` and sees the effect at the next key press, with no new collection to
// build.
class FilesCollectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list_.addItem("a");
    FilesCollection::Source source;
    source.actions = [this] {
      filebrowser::FilesCollectionActions actions;
      // `refused_` is an optional: while it is empty, the comparison holds for every kind and all
      // commands are possible. One kind at a time can be refused.
      actions.canEdit = [this](FileEdit edit) { return edit.kind != refused_; };
      actions.edit = [this](FileEdit edit) { ran_.push_back(edit); };
      // Counts the items handed over, not the calls, so an open with an empty selection would
      // leave `opened_` at 0.
      actions.open = [this](const std::vector<filebrowser::FileItem>& items) { opened_ += items.size(); };
      return actions;
    };
    source.host = [] { return std::string("ann@box"); };
    source.folder = [] { return std::string("/d"); };
    source.itemAt = [](QPoint) { return std::nullopt; };
    // One blank item is always selected, so that commands on items have something to act on.
    source.selected = [] { return std::vector<filebrowser::FileItem>{filebrowser::FileItem{}}; };
    source.typing = [this] { return typing_; };
    collection_ = new FilesCollection(&list_, std::move(source));
  }
  // Sends a key press as the desktop would, with its X key code; answers
  // whether the press went on to the list.
  bool press(int key, Qt::KeyboardModifiers mods, quint32 code = 0) {
    // Qt asks with a ShortcutOverride before it sends the key press itself. Such an event starts
    // out ignored, so it ends up accepted only if something on the way claimed the key. It goes
    // through sendEvent so that the collection meets it as an event filter.
    QKeyEvent override(QEvent::ShortcutOverride, key, mods, code, 0, 0);
    QApplication::sendEvent(&list_, &override);
    overridden_ = override.isAccepted();
    QKeyEvent event(QEvent::KeyPress, key, mods, code, 0, 0);
    // Calls the collection directly and turns its answer round: keyPressed says "used", press says
    // "went on". The list's own key handling therefore never runs here.
    return !collection_->keyPressed(&event);
  }

  // Stands in for the pane's item view; the collection is fitted to it in SetUp.
  QListWidget list_;
  FilesCollection* collection_;
  // The commands that reached the pane, in the order they ran.
  std::vector<FileEdit> ran_;
  std::optional<Kind> refused_;
  std::size_t opened_ = 0;
  // Whether the last press was claimed at the ShortcutOverride stage.
  bool overridden_ = false;
  bool typing_ = false;
};

// Walks a table of presses with everything possible, then sets `refused_` and `typing_` for the
// cases that depend on the pane's state. The order matters, since neither field is set back in
// between.
TEST_F(FilesCollectionTest, KeysGoByTheirPlaceAndRefusedOnesGoOn) {
  const auto ctrlAltShift = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;
  struct Case {
    const char* name;
    int key;
    Qt::KeyboardModifiers mods;
    quint32 code;
    std::optional<FileEdit> runs;
    bool goesOn;
  };
  // `key` is the symbol the layout gives and `code` the place on the keyboard. In the "V place"
  // row the symbol is K, but code 55 is kPhysicalKeyV, so kPasteMoving runs. The Ctrl+C row has
  // code 54 and is matched by its symbol.
  const Case cases[] = {
      // Dvorak: the N place gives "b", the "n" symbol sits on the L place.
      {"the N place under dvorak", Qt::Key_B, ctrlAltShift, kPhysicalKeyN, FileEdit{Kind::kNewFolder}, false},
      {"the n symbol elsewhere", Qt::Key_N, ctrlAltShift, 46, std::nullopt, false},
      {"the V place with Ctrl+Alt", Qt::Key_K, Qt::ControlModifier | Qt::AltModifier, kPhysicalKeyV,
       FileEdit{Kind::kPasteMoving}, false},
      {"no key code: by symbol", Qt::Key_N, ctrlAltShift, 0, FileEdit{Kind::kNewFolder}, false},
      {"Ctrl+Shift+N is not New Folder", Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier, kPhysicalKeyN,
       std::nullopt, true},
      {"Backtab", Qt::Key_Backtab, Qt::ShiftModifier, 23, FileEdit{Kind::kSwitchSide}, false},
      {"Super+Tab", Qt::Key_Tab, Qt::MetaModifier, 23, std::nullopt, true},
      {"Ctrl+Shift+Right copies", Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier, 114,
       FileEdit{Kind::kCopyToOther, filebrowser::FileSide::kRight}, false},
      {"Delete", Qt::Key_Delete, Qt::NoModifier, 119, FileEdit{Kind::kTrash}, false},
      // The Linux keys, by their symbols.
      {"Ctrl+C copies the items", Qt::Key_C, Qt::ControlModifier, 54, FileEdit{Kind::kCopy}, false},
      {"Ctrl+Shift+C too", Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, 54, FileEdit{Kind::kCopy}, false},
      {"Ctrl+V pastes", Qt::Key_V, Qt::ControlModifier, kPhysicalKeyV, FileEdit{Kind::kPaste}, false},
      {"Ctrl+Z undoes", Qt::Key_Z, Qt::ControlModifier, 52, FileEdit{Kind::kUndo}, false},
      {"Ctrl+Shift+Z redoes", Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, 52, FileEdit{Kind::kRedo}, false},
      {"Ctrl+Y redoes", Qt::Key_Y, Qt::ControlModifier, 29, FileEdit{Kind::kRedo}, false},
      {"Shift+Delete asks to delete", Qt::Key_Delete, Qt::ShiftModifier, 119, FileEdit{Kind::kDeleteForGood}, false},
      {"F2 renames", Qt::Key_F2, Qt::NoModifier, 68, FileEdit{Kind::kRename}, false},
      {"Backspace goes up a folder", Qt::Key_Backspace, Qt::NoModifier, 22, FileEdit{Kind::kEnclosingFolder}, false},
      {"Alt+Up too", Qt::Key_Up, Qt::AltModifier, 111, FileEdit{Kind::kEnclosingFolder}, false},
      {"Alt+Right goes forward", Qt::Key_Right, Qt::AltModifier, 114, FileEdit{Kind::kForward}, false},
      {"Ctrl+H shows hidden files", Qt::Key_H, Qt::ControlModifier, 43, FileEdit{Kind::kShowHidden}, false},
      {"Ctrl+L asks for a location", Qt::Key_L, Qt::ControlModifier, 46, FileEdit{Kind::kOpenLocation}, false},
      {"Ctrl+R refreshes", Qt::Key_R, Qt::ControlModifier, 27, FileEdit{Kind::kRefresh}, false},
      {"Ctrl+Alt+C is none of them", Qt::Key_C, Qt::ControlModifier | Qt::AltModifier, 54, std::nullopt, true},
      {"a plain letter", Qt::Key_A, Qt::NoModifier, 38, std::nullopt, true},
  };
  for (const Case& c : cases) {
    ran_.clear();
    EXPECT_EQ(press(c.key, c.mods, c.code), c.goesOn) << c.name;
    // A key must be claimed beforehand if it runs a command or is used up; otherwise a window
    // shortcut could take it first. Delete runs kTrash, so true is expected; a plain letter runs
    // nothing and goes on, so false.
    EXPECT_EQ(overridden_, c.runs.has_value() || !c.goesOn) << c.name;
    // An empty record becomes nullopt, so rows that run nothing compare equal to their empty
    // `runs`. Only the first command of a press is compared.
    EXPECT_EQ(ran_.empty() ? std::nullopt : std::optional(ran_.front()), c.runs) << c.name;
  }

  // F8 refused behaves like any unbound key; a refused Linux key is used up,
  // so the list's own Ctrl+C (the row's text on the clipboard) never runs.
  refused_ = Kind::kTrash;
  ran_.clear();
  EXPECT_TRUE(press(Qt::Key_F8, Qt::NoModifier, 74));
  EXPECT_TRUE(ran_.empty());
  // Replaces kTrash as the refused kind, so trashing is possible again from here on.
  refused_ = Kind::kCopy;
  EXPECT_FALSE(press(Qt::Key_C, Qt::ControlModifier, 54));
  EXPECT_TRUE(ran_.empty());
  // While a name is being typed, Backspace is type-to-select's.
  typing_ = true;
  // kEnclosingFolder is not refused here; `typing_` alone makes the key go on.
  EXPECT_TRUE(press(Qt::Key_Backspace, Qt::NoModifier, 22));
  EXPECT_TRUE(ran_.empty());

  // Opening goes through actions.open, not actions.edit, so it shows in `opened_`. The count of 1
  // is the one item that `selected` gives, and it also shows that no earlier press opened
  // anything.
  EXPECT_FALSE(press(Qt::Key_Down, Qt::ControlModifier | Qt::ShiftModifier, 116));
  EXPECT_EQ(opened_, 1u);
}

// A focused widget may be the list or its viewport, and both must lead to the same collection; a
// widget outside the list must lead to none.
TEST_F(FilesCollectionTest, TheMenuBarFindsTheCollectionOfTheFocusedWidget) {
  EXPECT_EQ(FilesCollection::of(list_.viewport()), collection_);
  EXPECT_EQ(FilesCollection::of(&list_), collection_);
  QWidget elsewhere;
  EXPECT_EQ(FilesCollection::of(&elsewhere), nullptr);
  refused_ = Kind::kPaste;
  // The answer tells whether the command ran. That `ran_` holds just kSelectAll at the end shows
  // that the refused paste never reached actions.edit.
  EXPECT_FALSE(collection_->edit({Kind::kPaste}));
  EXPECT_TRUE(collection_->edit({Kind::kSelectAll}));
  EXPECT_EQ(ran_, std::vector<FileEdit>{FileEdit{Kind::kSelectAll}});
}

}  // namespace
}  // namespace norvo::app_files

namespace norvo::app_files {
namespace {

// Under a Dvorak layout the N place types "b": Ctrl+Alt+Shift there makes
// a folder; the key that types "n" does not.
TEST_F(FilesCollectionTest, OnX11ThePhysicalNKeyMakesAFolderUnderDvorak) {
  // Both conditions are needed: the variable marks the child run, and xcb means real X key codes.
  // Without this guard setxkbmap would change the keyboard layout of whatever display the tests
  // were started on.
  if (std::getenv("NORVO_FILES_KEYS_CHILD") == nullptr || QGuiApplication::platformName() != "xcb") {
    GTEST_SKIP() << "runs inside FilesCollectionKeys.UnderXWithDvorak";
  }
  QProcess layout;
  layout.start("setxkbmap", {"us", "-variant", "dvorak"});
  ASSERT_TRUE(layout.waitForFinished(20000));
  ASSERT_EQ(layout.exitCode(), 0) << layout.readAllStandardError().toStdString();
  // Lets Qt take in the new key map before any key is typed.
  QApplication::processEvents();
  list_.resize(200, 100);
  list_.show();
  list_.activateWindow();
  list_.setFocus();
  // xdotool types into whichever window has the input focus, so the list must be active first.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&list_));
  auto type = [](const char* keys) {
    QProcess xdotool;
    xdotool.start("xdotool", {"key", "--clearmodifiers", keys});
    // The wait must keep this process's event loop turning, because the typed keys arrive here as
    // events while xdotool is still running.
    EXPECT_TRUE(QTest::qWaitFor([&] { return xdotool.state() == QProcess::NotRunning; }, 20000));
  };
  // xdotool looks a key up by the symbol it types in the current layout. Under Dvorak "n" is
  // therefore a different key from the N place, and "b" is the N place.
  type("ctrl+alt+shift+n");
  // Nothing is expected to happen, so there is no condition to wait for; the pause gives a wrongly
  // matched key time to show up.
  QTest::qWait(200);
  EXPECT_TRUE(ran_.empty()) << "the key that types n is not the N place";
  type("ctrl+alt+shift+b");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ran_.empty(); }, 10000));
  EXPECT_EQ(ran_, std::vector<FileEdit>{FileEdit{Kind::kNewFolder}});
}

// The part that runs in an ordinary test run: it starts the X11 test above again under an X server
// of its own, and skips when a tool is not installed.
TEST(FilesCollectionKeys, UnderXWithDvorak) {
  for (const char* tool : {"xvfb-run", "xdotool", "setxkbmap"}) {
    if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << "needs " << tool << " (make deps)";
  }
  // The variable and the test are named by text. Renaming the X11 test, or the variable it reads,
  // means changing them here as well.
  app_kit::testing::rerunUnderX("NORVO_FILES_KEYS_CHILD", "640x480x24",
                                "FilesCollectionTest.OnX11ThePhysicalNKeyMakesAFolderUnderDvorak", true);
}

}  // namespace
}  // namespace norvo::app_files
