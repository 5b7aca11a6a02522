/*
 * Builds the context menu of a file pane and carries out copies and moves between two panes.
 * filePaneMenu copies its setup into shared storage and picks the menu for the folder, for items
 * in the Trash or for items elsewhere. Titles and enabled states are worked out while the menu is
 * built; the actions run later on the captured setup and items, through the model or the setup's
 * callbacks. The public helpers at the end hold the rules for when the other pane can take items,
 * and the menu relies on the same ones.
 */
#include "filebrowser/file_pane_menus.h"

#include "connect/destination_text.h"
#include "filebrowser/files_dialogs.h"
#include "filebrowser/files_places.h"
#include "filebrowser/path_names.h"

namespace norvo::filebrowser {

namespace {

using EditKind = FileEdit::Kind;
using MenuSetupRef = std::shared_ptr<const FilePaneMenuSetup>;

constexpr std::string_view kToOtherSymbol = "rectangle.righthalf.inset.filled.arrow.right";

// Tells whether two panes are on the same host. A pane without a destination gives an empty key,
// and two of those compare equal, so equal keys alone do not prove that a host is set.
std::string paneMenuHostKey(const FilesModel& model) {
  return model.destination() ? connect::destinationKey(*model.destination()) : std::string();
}

FileMenuEntry menuAction(std::string title, std::string_view symbol, bool enabled, std::function<void()> run,
                         std::optional<FilesKey> keys = std::nullopt, bool destructive = false) {
  // Here destructive comes before enabled, the reverse of this function's own parameters. Both are
  // bools, so the compiler would not notice a swap.
  return FileMenuEntry::action({std::move(title), std::string(symbol), destructive, enabled, keys, std::move(run)});
}

void paneDialog(const MenuSetupRef& s, kit::DialogContent content) {
  // A setup may come without a way to show dialogs; the entry then does nothing. The other
  // callbacks are called without such a check, so the setup has to supply them.
  if (s->showDialog) s->showDialog(std::move(content));
}

// Needs at least one item, as it compares with the first. /d/a and /d/b give true, /d/a and /e/b
// give false, and a single item gives true.
bool oneFolderHoldsAll(const std::vector<FileItem>& items) {
  const std::string first = containingFolder(items.front().path);
  for (const FileItem& item : items)
    if (containingFolder(item.path) != first) return false;
  return true;
}

std::vector<FileMenuEntry> paneTrashItemsMenu(const MenuSetupRef& s, const std::vector<FileItem>& items) {
  const FilesModel& m = *s->model;
  const bool single = items.size() == 1;
  // Put Back needs to know where each item came from. One item without a recorded origin disables
  // it for the whole selection.
  bool origins = m.trashRecords();
  for (const FileItem& item : items) origins = origins && !item.trashedFrom.empty();
  std::vector<FileMenuEntry> entries;
  entries.push_back(menuAction("Put Back", "arrow.uturn.backward", origins, [s, items] { s->model->putBack(items); }));
  if (single && !items.front().folder)
    entries.push_back(menuAction("Quick Look", "eye", true, [s, item = items.front()] { s->quickLook(item); }));
  if (single) entries.push_back(menuAction("Get Info", "info.circle", true, [s, item = items.front()] { s->getInfo(item); }));
  entries.push_back(FileMenuEntry::divider());
  entries.push_back(menuAction("Delete Immediately\u2026", "trash.slash", true, [s, items] {
    paneDialog(s, dialogs::deleteForGood(items, s->model));
  }, shownKey(FileEdit{EditKind::kDeleteForGood}), true));
  return entries;
}

// Open or Quick Look, Show in Folder and Get Info of one item.
void addFirstEntries(const MenuSetupRef& s, const FileItem& item, std::vector<FileMenuEntry>& entries) {
  if (item.folder) {
    entries.push_back(menuAction("Open", "folder", true, [s, path = item.path] { s->model->go(path, true); }));
  } else {
    entries.push_back(menuAction("Quick Look", "eye", true, [s, item] { s->quickLook(item); }));
  }
  // Offered when the item lies in another folder than the one shown, as a result from a subfolder
  // does; otherwise it would lead nowhere.
  if (const std::string folder = containingFolder(item.path); folder != s->model->path()) {
    entries.push_back(menuAction("Show in Folder", "folder", true, [s, folder, path = item.path] {
      s->model->go(folder, true);
      s->model->selection.set({path});
    }));
  }
  entries.push_back(menuAction("Get Info", "info.circle", true, [s, item] { s->getInfo(item); }));
}

void addOtherPaneEntries(const MenuSetupRef& s, const std::vector<FileItem>& items, std::vector<FileMenuEntry>& entries) {
  const FilesModel& m = *s->model;
  const auto& other = s->other;
  // No entry at all when the other pane is absent or cannot receive. Past this line `other` is not
  // null, and since the setup is a const copy the actions below can dereference it later.
  if (!otherCanReceive(other.get())) return;
  // The side the other pane is on, for the key shown: right unless this pane is itself the right
  // one.
  const FileSide toward = s->side == FileSide::kRight ? FileSide::kLeft : FileSide::kRight;
  const std::string where = other->hostName() + otherPaneSuffix(*other);
  // The target pane runs the copy and takes one operation at a time, so the entry is disabled
  // while that pane is busy. This pane may be busy; only the move below also wants it idle.
  entries.push_back(menuAction("Copy to " + where, kToOtherSymbol, !other->running(), [s, items] {
    copyToOther(*s->model, items, *s->other);
  }, shownKey(FileEdit{EditKind::kCopyToOther, toward})));
  if (!canMoveToOther(m, *other)) return;
  entries.push_back(menuAction("Move to " + where, kToOtherSymbol, !other->running() && !m.running(), [s, items] {
    moveToOther(*s->model, items, *s->other);
  }, shownKey(FileEdit{EditKind::kMoveToOther, toward})));
}

void addChangeEntries(const MenuSetupRef& s, const std::vector<FileItem>& items, std::vector<FileMenuEntry>& entries) {
  const bool single = items.size() == 1;
  const FileItem& first = items.front();
  if (single) {
    // `first` is a reference, but capturing it by value copies the item, so the action does not
    // depend on the list that the menu was built from.
    entries.push_back(menuAction("Rename\u2026", "pencil", true, [s, first] {
      paneDialog(s, dialogs::askName(NameQuestion::rename(first), s->model));
    }, shownKey(FileEdit{EditKind::kRename})));
  }
  // Duplicate and Compress work on one folder. For a selection spread over several they stay in
  // the menu but disabled.
  const bool together = oneFolderHoldsAll(items);
  entries.push_back(menuAction("Duplicate", "plus.square.on.square", together, [s, items] { s->model->duplicate(items); }));
  const std::string compress =
      single ? "Compress \u201C" + first.name + "\u201D" : "Compress " + std::to_string(items.size()) + " Items";
  entries.push_back(menuAction(compress, "archivebox", together, [s, items] { s->model->compress(items); }));
  if (single && first.isArchive())
    entries.push_back(menuAction("Extract", "archivebox.fill", true, [s, first] { s->model->extract(first); }));
  // The last value of the question tells a move (true) from a copy (false).
  entries.push_back(menuAction("Move To\u2026", "folder", true, [s, items] { s->choose(PlaceQuestion{{}, items, true}); }));
  entries.push_back(menuAction("Copy To\u2026", "doc.on.doc", true, [s, items] { s->choose(PlaceQuestion{{}, items, false}); }));
}

void addClipboardEntries(const MenuSetupRef& s, const std::vector<FileItem>& items, std::vector<FileMenuEntry>& entries) {
  const FilesModel& m = *s->model;
  entries.push_back(menuAction("Copy", "doc.on.doc", true, [s, items] { s->model->copyToClipboard(items, false); },
                               shownKey(FileEdit{EditKind::kCopy})));
  entries.push_back(menuAction("Cut", "scissors", true, [s, items] { s->model->copyToClipboard(items, true); },
                               shownKey(FileEdit{EditKind::kCut})));
  entries.push_back(menuAction("Copy Path", "link", true, [s, text = copyPathText(items)] { s->copyText(text); }));
  const FileItem& first = items.front();
  // A favourite is one folder on a host with an id; anything else ends the menu here.
  if (items.size() != 1 || !first.folder || !m.hostID()) return;
  // Compared by path alone: an equal path in the setup's list leaves the entry out.
  for (const hosts::SavedFavourite& favourite : s->favourites)
    if (favourite.path == first.path) return;
  entries.push_back(menuAction("Add to Favourites", "star", true, [s, hostID = *m.hostID(), path = first.path] {
    s->addFavourite(newFavourite(hostID, path));
  }));
}

std::vector<FileMenuEntry> paneItemsMenu(const MenuSetupRef& s, const std::vector<FileItem>& items) {
  const FilesModel& m = *s->model;
  const FileItem& first = items.front();
  std::vector<FileMenuEntry> entries;
  if (items.size() == 1) addFirstEntries(s, first, entries);
  bool anyFolder = false;
  for (const FileItem& item : items) anyFolder = anyFolder || item.folder;
  const bool thisComputer = m.destination() && m.destination()->this_device();
  // One folder in the selection is enough to drop the download, and files of this computer need
  // none.
  if (!anyFolder && !thisComputer) {
    entries.push_back(menuAction("Download to Downloads", "arrow.down.circle", true, [s, items] {
      s->downloadToDownloads(items);
    }));
  }
  addOtherPaneEntries(s, items, entries);
  entries.push_back(FileMenuEntry::divider());
  addChangeEntries(s, items, entries);
  entries.push_back(FileMenuEntry::divider());
  addClipboardEntries(s, items, entries);
  entries.push_back(FileMenuEntry::divider());
  // Only a link selected alone is called one. Among several items it falls under the general
  // wording, as in the report after trashing.
  const bool oneLink = items.size() == 1 && first.link;
  entries.push_back(menuAction(oneLink ? "Move Link to Trash" : "Move to Trash", "trash", true, [s, items] {
    s->model->moveToTrash(items);
  }, shownKey(FileEdit{EditKind::kTrash}), true));
  return entries;
}

std::vector<FileMenuEntry> paneFolderMenu(const MenuSetupRef& s) {
  const FilesModel& m = *s->model;
  // Also true in folders below the Trash, so New Folder, Paste and Upload are not offered there
  // either.
  if (showsTrash(m)) {
    return {menuAction("Empty Trash\u2026", "trash.slash", !m.items().empty(), [s] {
      paneDialog(s, dialogs::emptyTrash(s->model));
    }, std::nullopt, true)};
  }
  return {
      menuAction("New Folder\u2026", "folder.badge.plus", true, [s] {
        paneDialog(s, dialogs::askName(NameQuestion::newFolder(), s->model));
      }, shownKey(FileEdit{EditKind::kNewFolder})),
      menuAction("Paste", "doc.on.clipboard", m.canPaste(), [s] { s->model->paste(); },
                 shownKey(FileEdit{EditKind::kPaste})),
      menuAction("Move Item Here", "arrow.down.doc", m.canPasteMoving(), [s] { s->model->pasteMoving(); },
                 shownKey(FileEdit{EditKind::kPasteMoving})),
      menuAction("Upload\u2026", "arrow.up", true, [s] { s->pickFiles(); }),
  };
}

}  // namespace

std::vector<FileMenuEntry> filePaneMenu(const FilePaneMenuSetup& setup, const std::vector<FileItem>& items) {
  // The entries outlive this call, while `setup` is only borrowed. The actions share this one
  // copy, which keeps the setup alive as long as any of them exists.
  auto s = std::make_shared<const FilePaneMenuSetup>(setup);
  // Must come first: the two menus below read the first item and need a list that is not empty.
  if (items.empty()) return paneFolderMenu(s);
  // While a search covers subfolders, items get the general menu even in the Trash.
  if (s->model->isTrash() && !s->model->searchesSubfolders(s->search)) return paneTrashItemsMenu(s, items);
  return paneItemsMenu(s, items);
}

bool showsTrash(const FilesModel& pane) {
  return pane.isTrash() || pathWithin(pane.path(), pane.trashFolder());
}

bool otherCanReceive(const FilesModel* other) {
  return other != nullptr && other->destination() && !other->path().empty() && !showsTrash(*other);
}

bool canMoveToOther(const FilesModel& pane, const FilesModel& other) {
  return paneMenuHostKey(pane) == paneMenuHostKey(other) && !showsTrash(pane);
}

// Finds the pane a key command goes to, or null when it should do nothing. The direction counts
// only if both sides are known: from the left pane, toward the left gives null and toward the
// right gives `other`.
std::shared_ptr<FilesModel> targetPane(const std::shared_ptr<FilesModel>& other, std::optional<FileSide> side,
                                       std::optional<FileSide> toward) {
  if (!otherCanReceive(other.get()) || other->running()) return nullptr;
  if (toward && side && *toward == *side) return nullptr;
  return other;
}

void copyToOther(const FilesModel& pane, const std::vector<FileItem>& items, FilesModel& target) {
  if (!pane.destination()) return;
  std::vector<std::string> paths;
  for (const FileItem& item : items) paths.push_back(item.path);
  // The target pane runs the work in both cases. Across hosts it copies from this pane's
  // destination; on the same host a move with 0 is a plain copy, which leaves the originals alone.
  if (paneMenuHostKey(pane) != paneMenuHostKey(target)) return target.copy(paths, *pane.destination(), target.path());
  target.move(paths, target.path(), 0);
}

void moveToOther(const FilesModel& pane, const std::vector<FileItem>& items, FilesModel& target) {
  // Checked again here, since either pane may have gone elsewhere after the menu was built.
  if (!canMoveToOther(pane, target)) return;
  const std::string folder = target.path();
  std::vector<std::string> paths;
  // Items already in the target folder are left out. With /d as target, /d/a and /x/b send only
  // /x/b; if nothing remains, the model refuses the empty list and sends nothing.
  for (const FileItem& item : items)
    if (containingFolder(item.path) != folder) paths.push_back(item.path);
  target.move(paths, folder, 1);
}

std::string copyPathText(const std::vector<FileItem>& items) {
  std::string text;
  // The line break goes before each path but the first, so two paths give two lines with no break
  // at the end.
  for (std::size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : "\n") + items[i].path;
  return text;
}

std::string otherPaneSuffix(const FilesModel& other) {
  const auto parts = other.pathParts();
  // At home the host's name says enough, so nothing is added. Elsewhere the last part of the path
  // follows it, as in "box › docs".
  if (other.path() == other.home() || parts.empty()) return {};
  return " \u203A " + parts.back().first;
}

}  // namespace norvo::filebrowser
