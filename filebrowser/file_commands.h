// What the files collections (the list and the icon grid) can do, as plain
// values: the edit commands, the two-pane keys, the menu entries and the
// record of pane actions through which the collections act on files.
//
// Keys follow the app's Command mapping (Command is Ctrl+Shift, Command+Shift
// is Ctrl+Alt+Shift, Command+Option is Ctrl+Alt; Super is the desktop's), so
// a FileShortcut keeps the Command-based flags and is made from, and shown
// as, Linux modifiers. One mend: that mapping gives copy and move to the
// other pane (Command+Shift and Command+Option+Shift with an arrow) the same
// Ctrl+Alt+Shift, which many desktops also keep for workspaces; copy there
// is Ctrl+Shift+arrow and move Ctrl+Alt+Shift+arrow.
//
// Beside those, the keys every Linux file manager shares (FilesKey): plain
// Ctrl+C, Ctrl+X, Ctrl+V and Ctrl+A, Ctrl+Z to undo and Ctrl+Shift+Z or
// Ctrl+Y to redo, F2, Shift+Delete, Alt+arrows, Backspace, Ctrl+H, Ctrl+L and
// Ctrl+R. The app's Ctrl+Shift forms of the editing keys keep working, but
// Ctrl+Shift+Z redoes here, as it does in every Linux program. Menus show
// the Linux key of each command. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "filebrowser/file_item.h"
#include "filebrowser/files_clipboard.h"
#include "filebrowser/files_panes.h"
#include "filebrowser/staged_file.h"

namespace norvo::filebrowser {

// An edit command that keys and menus trigger.
struct FileEdit {
  enum class Kind {
    kCopy, kCut, kPaste, kSelectAll, kTrash, kUndo, kRedo, kNewFolder, kPasteMoving, kSwitchSide,
    kCopyToOther, kMoveToOther,
    // The pane's own commands of the Linux keys.
    kRename, kDeleteForGood, kEnclosingFolder, kBack, kForward, kShowHidden, kOpenLocation, kRefresh,
  };
  FileEdit(Kind kind = Kind::kCopy, std::optional<FileSide> toward = std::nullopt) : kind(kind), toward(toward) {}
  Kind kind;
  // For copy and move to the other pane: the side the items travel to; none
  // is the other pane wherever it is.
  std::optional<FileSide> toward;
  bool operator==(const FileEdit&) const = default;
};

// Linux modifiers of a key press.
struct LinuxKeyMods {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  bool operator==(const LinuxKeyMods&) const = default;
};

struct FileShortcut {
  enum class Key { kTab, kLeft, kRight, kN, kV, kF5, kF6, kF7, kF8 };
  Key key = Key::kTab;
  bool command = false;
  bool shift = false;
  bool option = false;
  bool control = false;
  bool operator==(const FileShortcut&) const = default;

  // The shortcut of `key` pressed with `mods`; none with Super.
  static std::optional<FileShortcut> fromLinux(Key key, LinuxKeyMods mods);
  // The Linux modifiers that give this shortcut (what menus show).
  LinuxKeyMods linuxMods() const;
  // The command bound to the shortcut, if any.
  std::optional<FileEdit> edit() const;
};

// A key of a files collection as a Linux program names it: the key and its
// modifiers. Menus show these.
struct FilesKey {
  enum class Name : std::uint8_t {
    kTab, kLeft, kRight, kUp, kN, kV, kC, kX, kA, kZ, kY, kH, kL, kR, kF2, kF5, kF6, kF7, kF8, kDelete, kBackspace,
  };
  Name name = Name::kTab;
  LinuxKeyMods mods;
  bool operator==(const FilesKey&) const = default;

  // The key a two-pane shortcut is pressed with.
  static FilesKey of(const FileShortcut& shortcut);
};

// The command of a Linux key in a files collection, beside the two-pane
// shortcuts (FileShortcut, asked first); none for a key that has none.
// F5 is the copy key while two panes are shown; with one it refreshes.
std::optional<FileEdit> linuxFilesEdit(FilesKey key, bool twoPanes);
// The key that menus show for `edit`: the Linux one; none for a command
// without a key of its own.
std::optional<FilesKey> shownKey(const FileEdit& edit);

// One entry of a files menu.
struct FileMenuEntry {
  struct Action {
    std::string title;
    std::string symbol;  // a symbol name of the app's artwork
    bool destructive = false;
    bool enabled = true;
    std::optional<FilesKey> keys;  // the key shown
    std::function<void()> run;
  };
  struct Submenu {
    std::string title;
    std::string symbol;
    std::vector<FileMenuEntry> entries;
  };
  struct Divider {};
  // A checkable entry: a toggle, or one option of a choice (a submenu of them).
  struct Check {
    std::string title;
    std::string symbol;
    bool checked = false;
    std::function<void()> run;
    std::optional<FilesKey> keys;  // the key shown
  };
  std::variant<Action, Submenu, Divider, Check> entry;

  static FileMenuEntry action(Action action) { return {std::move(action)}; }
  static FileMenuEntry submenu(std::string title, std::string symbol, std::vector<FileMenuEntry> entries) {
    return {Submenu{std::move(title), std::move(symbol), std::move(entries)}};
  }
  static FileMenuEntry divider() { return {Divider{}}; }
  static FileMenuEntry check(Check check) { return {std::move(check)}; }
};

// Everything a collection does to files goes through these, filled by the pane.
struct FilesCollectionActions {
  std::function<void(const std::vector<FileItem>&)> open;
  std::function<void(const std::vector<FileItem>&)> quickLook;
  // The menu for the items; for none, the folder's own menu.
  std::function<std::vector<FileMenuEntry>(const std::vector<FileItem>&)> menu;
  // Host items dropped into a folder; true while Alt asked for a copy.
  std::function<void(const std::vector<HostItem>&, const std::string&, bool)> dropItems;
  // Files of this computer dropped into a folder, to be uploaded.
  std::function<void(const std::vector<StagedFile>&, const std::string&)> dropFiles;
  std::function<void(FileEdit)> edit;
  std::function<bool(FileEdit)> canEdit;
  // A title that replaces the standard one: only undo and redo have one.
  std::function<std::optional<std::string>(FileEdit)> editTitle;
  bool active = false;
  std::int64_t keyboardRequest = 0;
};

// A pane's edit commands over its model: what each needs, and doing it.
// The pane hands in what only a view can do (asking a name, asking before
// deleting for good, giving the keyboard to the other pane).
class FilePaneCommands {
 public:
  struct Setup {
    std::shared_ptr<FilesModel> model;
    std::shared_ptr<FilesModel> other;   // the other pane of two, if shown
    std::optional<FileSide> side;        // none for the only pane
    std::function<std::string()> search; // the pane's search text
    std::function<void()> switchSide;    // none without a second pane
    std::function<void()> askNewFolder;
    std::function<void(const std::vector<FileItem>&)> askDeleteForGood;
    std::function<void(const FileItem&)> askRename;
    std::function<void()> openLocation;  // the typed location; none offers none
  };
  explicit FilePaneCommands(Setup setup) : setup_(std::move(setup)) {}

  bool canEdit(const FileEdit& edit) const;
  void edit(const FileEdit& edit);
  std::optional<std::string> editTitle(const FileEdit& edit) const;

 private:
  std::vector<FileItem> selected() const;
  Setup setup_;
};

}  // namespace norvo::filebrowser
