// Copy, cut, paste and drops of a files pane: what moves, what copies, and
// what is left out because it is already where it goes.
#include "connect/destination_text.h"
#include "filebrowser/file_pane_menus.h"
#include "filebrowser/files_model.h"
#include "filebrowser/path_names.h"

namespace norvo::filebrowser {

namespace {

// Keeps the order and drops the host, so callers first check that all items are of one host.
std::vector<std::string> hostItemPaths(const std::vector<HostItem>& items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const HostItem& item : items) out.push_back(item.path);
  return out;
}

// `paths` without those already in `folder`.
std::vector<std::string> pathsNotIn(std::vector<std::string> paths, const std::string& folder) {
  // With folder "/d", "/d/a" is left out and "/d/sub/x" stays.
  std::erase_if(paths, [&](const std::string& path) { return containingFolder(path) == folder; });
  return paths;
}

std::string hostKeyOf(const std::optional<cv1::Destination>& destination) {
  return destination ? connect::destinationKey(*destination) : std::string();
}

}  // namespace

// One record serves all panes of the process, which lets a paste in one pane recognise a cut made
// in another. Callers replace or clear it through the reference.
std::optional<FilesModel::ClipboardRecord>& FilesModel::filesClipboard() {
  static std::optional<ClipboardRecord> record;
  return record;
}

// The pasteboard gets the items, and the record adds whether they were cut. With no items or no
// host, both keep what they held.
void FilesModel::copyToClipboard(const std::vector<FileItem>& items, bool cut) {
  if (items.empty() || !destination()) return;
  const std::string key = hostKeyOf(destination());
  FilesPasteboard::shared()->copyHostItems(items, key);
  ClipboardRecord record{key, {}, cut};
  for (const FileItem& item : items) record.paths.insert(item.path);
  filesClipboard() = std::move(record);
  reportStep.set(std::nullopt);
  const bool one = items.size() == 1;
  const std::string cutTail = one ? ": paste it where it goes." : ": paste them where they go.";
  report.set((cut ? "Cut " : "Copied ") + itemCount(items.size()) + (cut ? cutTail : std::string(" to the clipboard.")));
  reportIsError.set(false);
}

bool FilesModel::canPaste() const {
  if (!destination() || path().empty()) return false;
  const auto& pasteboard = *FilesPasteboard::shared();
  if (!pasteboard.copiedHostItems().empty()) return true;
  if (!pasteboard.pastedLocalFiles().empty()) return true;
  return !pasteboard.pastedPaths().empty();
}

// Only items of the pane's own host can be moved. Text paths and local files do not count.
bool FilesModel::canPasteMoving() const {
  if (!destination() || path().empty() || showsTrash(*this)) return false;
  const auto items = FilesPasteboard::shared()->copiedHostItems();
  return !items.empty() && HostItem::allOnHost(items, hostKeyOf(destination()));
}

void FilesModel::pasteMoving() {
  if (!canPasteMoving()) return;
  // Cleared before the move, so that a later paste of the same items is not taken for the cut
  // again.
  filesClipboard().reset();
  move(pathsNotIn(hostItemPaths(FilesPasteboard::shared()->copiedHostItems()), path()), path(), 1);
}

// Tries the clipboard's contents in a fixed order: items of this host, items of one other host,
// this computer's files, then paths from text. A given `into` replaces the pane's folder.
void FilesModel::paste(std::optional<std::string> into) {
  const std::string folder = into.value_or(path());
  // Nothing is copied or moved into the Trash: it would hold files without their records.
  if (!destination() || folder.empty() || pathWithin(folder, trashFolder()) || (!into && showsTrash(*this))) return;
  const std::string key = hostKeyOf(destination());
  const auto& pasteboard = *FilesPasteboard::shared();
  const auto items = pasteboard.copiedHostItems();
  if (!items.empty() && HostItem::allOnHost(items, key)) {
    const auto paths = hostItemPaths(items);
    auto& record = filesClipboard();
    const std::set<std::string> pasted(paths.begin(), paths.end());
    // The clipboard may have changed since the cut, so the host and the whole set of paths must
    // still match. After a cut of "/src/a", a clipboard holding "/src/b" is copied.
    if (record && record->key == key && record->cut && record->paths == pasted) {
      record.reset();
      return move(pathsNotIn(paths, folder), folder, 1);
    }
    // The 0 makes this a copy, so items already in the folder are kept: pasting "c" into its own
    // folder gives "c 2".
    return move(paths, folder, 0);
  }
  // Items of mixed hosts, or of a host with no known destination, fall through to the file and
  // text cases.
  if (!items.empty() && HostItem::allOnHost(items, items.front().host)) {
    // A cut on another host is pasted as a copy; the record stays.
    if (auto source = destinationForHostKey(items.front().host)) return copy(hostItemPaths(items), *source, folder);
  }
  if (auto files = pasteboard.pastedLocalFiles(); !files.empty()) return upload(files, folder);
  move(pasteboard.pastedPaths(), folder, 0);
}

// The first item's host decides between copying across hosts and working on this one.
void FilesModel::drop(const std::vector<HostItem>& items, const std::string& folder, bool copying) {
  if (items.empty() || pathWithin(folder, trashFolder()) || (folder == path() && showsTrash(*this))) return;
  const std::string key = hostKeyOf(destination());
  const std::string& first = items.front().host;
  if (first != key) {
    // Items of another host are always copied between the hosts.
    if (!HostItem::allOnHost(items, first)) return;
    if (auto source = destinationForHostKey(first)) copy(hostItemPaths(items), *source, folder);
    return;
  }
  std::vector<std::string> paths;
  for (const HostItem& item : items) {
    // A folder dropped on itself is left out, even when copying. Dropping "/d/f" and "/d/sub" on
    // "/d/sub" leaves just "/d/f".
    if (item.host == key && item.path != folder) paths.push_back(item.path);
  }
  if (copying) return move(paths, folder, 0);
  // Without copying, items already in the folder are left out too, so dropping "/d/f" on "/d"
  // sends nothing.
  move(pathsNotIn(std::move(paths), folder), folder, 2);
}

}  // namespace norvo::filebrowser
