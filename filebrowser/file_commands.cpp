/*
 * Turns key presses into edit commands, commands back into the keys that menus show, and commands
 * into calls on a pane's model. Keys take two paths: FileShortcut works with Command-based flags
 * made from Linux modifiers, while linuxFilesEdit() searches a table of Linux keys that shownKey()
 * reads in reverse. FilePaneCommands answers whether a command can run and carries it out, reading
 * the selection and the search text afresh on each call instead of keeping its own copy.
 */
#include "filebrowser/file_commands.h"

#include "filebrowser/file_pane_menus.h"

namespace norvo::filebrowser {

namespace {

using Kind = FileEdit::Kind;
using Key = FileShortcut::Key;

// fromLinux() and linuxMods() both set arrows apart through this test, so the two directions of
// the mapping stay in step.
bool isArrow(Key key) { return key == Key::kLeft || key == Key::kRight; }

using Name = FilesKey::Name;

// The values stand in the order control, alt, shift, super.
constexpr LinuxKeyMods kPlain{};
constexpr LinuxKeyMods kShift{false, false, true, false};
constexpr LinuxKeyMods kAlt{false, true, false, false};
constexpr LinuxKeyMods kCtrl{true, false, false, false};
constexpr LinuxKeyMods kCtrlShift{true, false, true, false};
constexpr LinuxKeyMods kCtrlAltShift{true, true, true, false};

// The Linux keys and what they do, first listed first shown. Plain Ctrl
// keys, then the app's Ctrl+Shift forms of the same commands.
struct LinuxFilesBinding {
  Name name;
  LinuxKeyMods mods;
  Kind kind;
};
// Modifiers must match exactly, so each accepted combination needs its own row. Where a command
// has several rows, their order decides the menu: redo shows Ctrl+Shift+Z, while Ctrl+Y works but
// is not shown.
constexpr LinuxFilesBinding kLinuxFilesKeys[] = {
    {Name::kC, kCtrl, Kind::kCopy},
    {Name::kC, kCtrlShift, Kind::kCopy},
    {Name::kX, kCtrl, Kind::kCut},
    {Name::kX, kCtrlShift, Kind::kCut},
    {Name::kV, kCtrl, Kind::kPaste},
    {Name::kV, kCtrlShift, Kind::kPaste},
    {Name::kA, kCtrl, Kind::kSelectAll},
    {Name::kA, kCtrlShift, Kind::kSelectAll},
    {Name::kZ, kCtrl, Kind::kUndo},
    {Name::kZ, kCtrlShift, Kind::kRedo},
    {Name::kY, kCtrl, Kind::kRedo},
    {Name::kZ, kCtrlAltShift, Kind::kRedo},
    {Name::kF2, kPlain, Kind::kRename},
    {Name::kDelete, kPlain, Kind::kTrash},
    {Name::kDelete, kShift, Kind::kDeleteForGood},
    {Name::kUp, kAlt, Kind::kEnclosingFolder},
    {Name::kBackspace, kPlain, Kind::kEnclosingFolder},
    {Name::kLeft, kAlt, Kind::kBack},
    {Name::kRight, kAlt, Kind::kForward},
    {Name::kH, kCtrl, Kind::kShowHidden},
    {Name::kL, kCtrl, Kind::kOpenLocation},
    {Name::kR, kCtrl, Kind::kRefresh},
    {Name::kF5, kPlain, Kind::kRefresh},
};

}  // namespace

FilesKey FilesKey::of(const FileShortcut& shortcut) {
  // Each Key needs a case below, since one left out would come back as Tab.
  Name name = Name::kTab;
  switch (shortcut.key) {
    case Key::kTab: name = Name::kTab; break;
    case Key::kLeft: name = Name::kLeft; break;
    case Key::kRight: name = Name::kRight; break;
    case Key::kN: name = Name::kN; break;
    case Key::kV: name = Name::kV; break;
    case Key::kF5: name = Name::kF5; break;
    case Key::kF6: name = Name::kF6; break;
    case Key::kF7: name = Name::kF7; break;
    case Key::kF8: name = Name::kF8; break;
  }
  return {name, shortcut.linuxMods()};
}

std::optional<FileEdit> linuxFilesEdit(FilesKey key, bool twoPanes) {
  // F5 copies into the other pane while there is one (FileShortcut).
  if (key.name == Name::kF5 && twoPanes) return std::nullopt;
  for (const auto& binding : kLinuxFilesKeys)
    if (binding.name == key.name && binding.mods == key.mods) return FileEdit{binding.kind};
  return std::nullopt;
}

std::optional<FilesKey> shownKey(const FileEdit& edit) {
  // The commands answered in this switch have no row in the table. Going through FileShortcut
  // keeps the shown key in line with the mapping: Command+Shift+N comes out as Ctrl+Alt+Shift+N,
  // and Command+Option+V as Ctrl+Alt+V.
  switch (edit.kind) {
    case Kind::kNewFolder: return FilesKey::of(FileShortcut{Key::kN, true, true, false, false});
    case Kind::kPasteMoving: return FilesKey::of(FileShortcut{Key::kV, true, false, true, false});
    case Kind::kSwitchSide: return FilesKey{Name::kTab, kPlain};
    case Kind::kCopyToOther:
    case Kind::kMoveToOther: {
      const bool move = edit.kind == Kind::kMoveToOther;
      // Without a side the function key is shown; with one, the arrow that points to it, so a move
      // toward the left shows Ctrl+Alt+Shift+Left.
      if (!edit.toward) return FilesKey{move ? Name::kF6 : Name::kF5, kPlain};
      return FilesKey{*edit.toward == FileSide::kLeft ? Name::kLeft : Name::kRight, move ? kCtrlAltShift : kCtrlShift};
    }
    default: break;
  }
  for (const auto& binding : kLinuxFilesKeys)
    if (binding.kind == edit.kind) return FilesKey{binding.name, binding.mods};
  return std::nullopt;
}

std::optional<FileShortcut> FileShortcut::fromLinux(Key key, LinuxKeyMods mods) {
  if (mods.super) return std::nullopt;
  FileShortcut shortcut{key, false, false, false, false};
  if (!mods.control) {
    shortcut.shift = mods.shift;
    shortcut.option = mods.alt;
  } else if (!mods.alt && !mods.shift) {
    shortcut.control = true;  // Control-only keys keep their keys
  } else {
    // Ctrl+Alt+Shift+N becomes Command+Shift, because Option is dropped for a letter once Shift is
    // held. Ctrl+Alt+Shift+Left keeps both and becomes Command+Option+Shift, and Ctrl+Shift+Left
    // becomes Command+Shift, where a letter would give Command alone.
    shortcut.command = true;
    // Ctrl+Shift is Command; Ctrl+Alt Command+Option; Ctrl+Alt+Shift
    // Command+Shift. Arrows take the mend: Ctrl+Shift copies, Ctrl+Alt+Shift moves.
    shortcut.option = mods.alt && (!mods.shift || isArrow(key));
    shortcut.shift = mods.shift && (mods.alt || isArrow(key));
  }
  return shortcut;
}

// The reverse of fromLinux() for the bound shortcuts. The arrow line has to come before the last
// one: Command+Shift+Left would otherwise come out as Ctrl+Alt+Shift+Left, which is the key for
// moving, instead of Ctrl+Shift+Left, which copies.
LinuxKeyMods FileShortcut::linuxMods() const {
  if (!command) return {control, option, shift, false};
  if (isArrow(key) && shift) return {true, option, true, false};
  if (option || control) return {true, true, shift, false};
  return {true, shift, true, false};
}

std::optional<FileEdit> FileShortcut::edit() const {
  const bool plain = !command && !option && !control;  // Shift is let through
  switch (key) {
    case Key::kTab: return plain ? std::optional(FileEdit{Kind::kSwitchSide}) : std::nullopt;
    case Key::kLeft:
    case Key::kRight: {
      // Option is not tested here because it only picks the command: Command+Shift with an arrow
      // copies, and with Option added it moves.
      if (!command || !shift || control) return std::nullopt;
      const FileSide toward = key == Key::kLeft ? FileSide::kLeft : FileSide::kRight;
      return FileEdit{option ? Kind::kMoveToOther : Kind::kCopyToOther, toward};
    }
    case Key::kN:
      return command && shift && !option && !control ? std::optional(FileEdit{Kind::kNewFolder}) : std::nullopt;
    case Key::kV:
      return command && option && !shift && !control ? std::optional(FileEdit{Kind::kPasteMoving}) : std::nullopt;
    case Key::kF5: return plain ? std::optional(FileEdit{Kind::kCopyToOther}) : std::nullopt;
    case Key::kF6: return plain ? std::optional(FileEdit{Kind::kMoveToOther}) : std::nullopt;
    case Key::kF7: return plain ? std::optional(FileEdit{Kind::kNewFolder}) : std::nullopt;
    case Key::kF8: return plain ? std::optional(FileEdit{Kind::kTrash}) : std::nullopt;
  }
  return std::nullopt;
}

// Gives the selected items in the order they are shown. A selected path that shownItems() does not
// return for the current search text is left out, so commands act on no item that the pane is not
// showing.
std::vector<FileItem> FilePaneCommands::selected() const {
  const FilesModel& m = *setup_.model;
  std::vector<FileItem> out;
  const auto shown = m.shownItems(setup_.search ? setup_.search() : std::string());
  for (const FileItem& item : shown) {
    if (m.selection().contains(item.path)) out.push_back(item);
  }
  return out;
}

// Tells whether a command has what it needs at this moment. edit() does not ask this itself, so
// whoever triggers a command should ask here first.
bool FilePaneCommands::canEdit(const FileEdit& edit) const {
  const FilesModel& m = *setup_.model;
  const bool anySelected = !selected().empty();
  const bool idle = !m.running();
  switch (edit.kind) {
    case Kind::kCopy: return anySelected;
    case Kind::kCut: return anySelected && !m.isTrash();
    case Kind::kPaste: return m.canPaste() && !showsTrash(m);
    case Kind::kSelectAll: return !m.shownItems(setup_.search ? setup_.search() : std::string()).empty();
    // Also allowed in the trash, where edit() asks about deleting for good instead of moving
    // items.
    case Kind::kTrash: return anySelected && idle;
    case Kind::kUndo: return m.canUndo();
    case Kind::kRedo: return m.canRedo();
    case Kind::kNewFolder: return m.destination() && !m.path().empty() && !m.isTrash() && idle;
    case Kind::kPasteMoving: return m.canPasteMoving() && idle;
    case Kind::kSwitchSide: return static_cast<bool>(setup_.switchSide);
    // A copy may start while the model is running something; the move below also needs an idle
    // model and the consent of canMoveToOther().
    case Kind::kCopyToOther: return anySelected && targetPane(setup_.other, setup_.side, edit.toward);
    case Kind::kMoveToOther: {
      const auto target = targetPane(setup_.other, setup_.side, edit.toward);
      return anySelected && target && canMoveToOther(m, *target) && idle;
    }
    case Kind::kRename: return selected().size() == 1 && !m.isTrash() && idle && static_cast<bool>(setup_.askRename);
    case Kind::kDeleteForGood: return anySelected && idle && static_cast<bool>(setup_.askDeleteForGood);
    case Kind::kEnclosingFolder: return m.parentPath().has_value();
    case Kind::kBack: return !m.backStack().empty();
    case Kind::kForward: return !m.forwardStack().empty();
    case Kind::kShowHidden: return m.destination().has_value();
    case Kind::kOpenLocation: return m.destination().has_value() && static_cast<bool>(setup_.openLocation);
    case Kind::kRefresh: return m.destination().has_value() && !m.path().empty();
  }
  return false;
}

// Callbacks are tested again before use, because calling an empty std::function throws. The model
// is used without a test, so Setup must carry one.
void FilePaneCommands::edit(const FileEdit& edit) {
  FilesModel& m = *setup_.model;
  switch (edit.kind) {
    case Kind::kCopy:
    case Kind::kCut: return m.copyToClipboard(selected(), edit.kind == Kind::kCut);
    case Kind::kPaste: return m.paste();
    case Kind::kSelectAll: {
      // The set is built afresh from the shown items, so paths selected earlier but no longer
      // shown drop out of the selection.
      std::set<std::string> all;
      for (const FileItem& item : m.shownItems(setup_.search ? setup_.search() : std::string())) all.insert(item.path);
      return m.selection.set(std::move(all));
    }
    case Kind::kTrash:
      if (m.isTrash()) {
        if (setup_.askDeleteForGood) setup_.askDeleteForGood(selected());
        return;
      }
      return m.moveToTrash(selected());
    case Kind::kUndo: return m.undo();
    case Kind::kRedo: return m.redo();
    case Kind::kNewFolder:
      if (setup_.askNewFolder) setup_.askNewFolder();
      return;
    case Kind::kPasteMoving: return m.pasteMoving();
    case Kind::kSwitchSide:
      if (setup_.switchSide) setup_.switchSide();
      return;
    case Kind::kCopyToOther:
    case Kind::kMoveToOther: {
      // The target is looked up again rather than carried over from canEdit(), and without one the
      // command does nothing.
      const auto target = targetPane(setup_.other, setup_.side, edit.toward);
      if (!target) return;
      if (edit.kind == Kind::kCopyToOther) return copyToOther(m, selected(), *target);
      return moveToOther(m, selected(), *target);
    }
    case Kind::kRename: {
      // The list is kept in a local because askRename receives a reference to its first item. The
      // size test comes first, since front() of an empty vector is undefined.
      const auto items = selected();
      if (items.size() == 1 && setup_.askRename) setup_.askRename(items.front());
      return;
    }
    case Kind::kDeleteForGood:
      if (setup_.askDeleteForGood) setup_.askDeleteForGood(selected());
      return;
    case Kind::kEnclosingFolder:
      if (const auto parent = m.parentPath()) m.go(*parent, true);
      return;
    case Kind::kBack: return m.goBack();
    case Kind::kForward: return m.goForward();
    case Kind::kShowHidden: return m.showsHidden.set(!m.showsHidden());
    case Kind::kOpenLocation:
      if (setup_.openLocation) setup_.openLocation();
      return;
    case Kind::kRefresh: return m.reload();
  }
}

// The titles are read from the model's history when asked for, so a menu built before another edit
// may hold an older one.
std::optional<std::string> FilePaneCommands::editTitle(const FileEdit& edit) const {
  if (edit.kind == Kind::kUndo) return setup_.model->history().undoTitle();
  if (edit.kind == Kind::kRedo) return setup_.model->history().redoTitle();
  return std::nullopt;
}

}  // namespace norvo::filebrowser
