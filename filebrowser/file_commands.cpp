#include "filebrowser/file_commands.h"

#include "filebrowser/file_pane_menus.h"

namespace norvo::filebrowser {

namespace {

using Kind = FileEdit::Kind;
using Key = FileShortcut::Key;

bool isArrow(Key key) { return key == Key::kLeft || key == Key::kRight; }

}  // namespace

std::optional<FileShortcut> FileShortcut::fromLinux(Key key, LinuxKeyMods mods) {
  if (mods.super) return std::nullopt;
  FileShortcut shortcut{key, false, false, false, false};
  if (!mods.control) {
    shortcut.shift = mods.shift;
    shortcut.option = mods.alt;
  } else if (!mods.alt && !mods.shift) {
    shortcut.control = true;  // Control-only keys keep their keys
  } else {
    shortcut.command = true;
    // Ctrl+Shift is Command; Ctrl+Alt Command+Option; Ctrl+Alt+Shift
    // Command+Shift. Arrows take the mend: Ctrl+Shift copies, Ctrl+Alt+Shift moves.
    shortcut.option = mods.alt && (!mods.shift || isArrow(key));
    shortcut.shift = mods.shift && (mods.alt || isArrow(key));
  }
  return shortcut;
}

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

std::vector<FileItem> FilePaneCommands::selected() const {
  const FilesModel& m = *setup_.model;
  std::vector<FileItem> out;
  const auto shown = m.shownItems(setup_.search ? setup_.search() : std::string());
  for (const FileItem& item : shown) {
    if (m.selection().contains(item.path)) out.push_back(item);
  }
  return out;
}

bool FilePaneCommands::canEdit(const FileEdit& edit) const {
  const FilesModel& m = *setup_.model;
  const bool anySelected = !selected().empty();
  const bool idle = !m.running();
  switch (edit.kind) {
    case Kind::kCopy: return anySelected;
    case Kind::kCut: return anySelected && !m.isTrash();
    case Kind::kPaste: return m.canPaste() && !m.isTrash();
    case Kind::kSelectAll: return !m.shownItems(setup_.search ? setup_.search() : std::string()).empty();
    case Kind::kTrash: return anySelected && idle;
    case Kind::kUndo: return m.canUndo();
    case Kind::kRedo: return m.canRedo();
    case Kind::kNewFolder: return m.destination() && !m.path().empty() && !m.isTrash() && idle;
    case Kind::kPasteMoving: return m.canPasteMoving() && idle;
    case Kind::kSwitchSide: return static_cast<bool>(setup_.switchSide);
    case Kind::kCopyToOther: return anySelected && targetPane(setup_.other, setup_.side, edit.toward);
    case Kind::kMoveToOther: {
      const auto target = targetPane(setup_.other, setup_.side, edit.toward);
      return anySelected && target && canMoveToOther(m, *target) && idle;
    }
  }
  return false;
}

void FilePaneCommands::edit(const FileEdit& edit) {
  FilesModel& m = *setup_.model;
  switch (edit.kind) {
    case Kind::kCopy:
    case Kind::kCut: return m.copyToClipboard(selected(), edit.kind == Kind::kCut);
    case Kind::kPaste: return m.paste();
    case Kind::kSelectAll: {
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
      const auto target = targetPane(setup_.other, setup_.side, edit.toward);
      if (!target) return;
      if (edit.kind == Kind::kCopyToOther) return copyToOther(m, selected(), *target);
      return moveToOther(m, selected(), *target);
    }
  }
}

std::optional<std::string> FilePaneCommands::editTitle(const FileEdit& edit) const {
  if (edit.kind == Kind::kUndo) return setup_.model->history().undoTitle();
  if (edit.kind == Kind::kRedo) return setup_.model->history().redoTitle();
  return std::nullopt;
}

}  // namespace norvo::filebrowser
