// The context menus of a files pane and the pane commands they share with
// the keys: copying and moving into the other pane's folder, "Copy Path" and
// "Add to Favourites".
//
// A menu is a list of FileMenuEntry made from the pane's state at the moment
// it opens; its closures hold copies of the clicked items, so an entry run
// later acts on them and not on the selection of that time. There are three
// menus: items in the Trash, items anywhere else (a folder, search results,
// the Trash while a subfolder search shows its results), and the folder's
// own empty space. What only a view can do (a dialog, the folder chooser,
// Get Info, Quick Look, the importer, the clipboard, the host book) comes in
// through FilePaneMenuSetup. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filebrowser/file_commands.h"
#include "filebrowser/files_model.h"
#include "hosts/forward.h"
#include "kit/dialog.h"

namespace norvo::filebrowser {

// Where to copy or move items on the pane's own host: the folder chooser's question.
struct PlaceQuestion {
  hosts::Uuid id = hosts::Uuid::random();
  std::vector<FileItem> items;
  bool move = false;  // true moves, false copies
};

// The pane's state and hooks a menu is built from.
struct FilePaneMenuSetup {
  std::shared_ptr<FilesModel> model;
  std::shared_ptr<FilesModel> other;  // the other pane of two; none for one pane
  std::optional<FileSide> side;       // none for the only pane
  std::string search;                 // the pane's search text now
  // The host book's favourites of the pane's host.
  std::vector<hosts::SavedFavourite> favourites;

  std::function<void(const FileItem&)> quickLook;
  std::function<void(const FileItem&)> getInfo;
  std::function<void(kit::DialogContent)> showDialog;
  std::function<void(PlaceQuestion)> choose;
  std::function<void()> pickFiles;
  std::function<void(const std::vector<FileItem>&)> downloadToDownloads;
  std::function<void(const std::string&)> copyText;  // replaces the clipboard's text
  std::function<void(hosts::SavedFavourite)> addFavourite;
};

// The context menu of `items`; of the folder itself for none.
std::vector<FileMenuEntry> filePaneMenu(const FilePaneMenuSetup& setup, const std::vector<FileItem>& items);

// ---- Pane commands

// Whether the pane shows its host's Trash or a folder inside it, by the
// listing's flag or by the Trash's own path: a pane that walked into the
// Trash's folder shows it as much as one that opened it as a place.
bool showsTrash(const FilesModel& pane);
// `other` exists and shows a folder of a host, not its Trash: the Trash is
// never a copy or move target.
bool otherCanReceive(const FilesModel* other);
// Both panes show the same host (no host counts as the empty key) and `pane` is not the Trash.
bool canMoveToOther(const FilesModel& pane, const FilesModel& other);
// The pane items go to for a copy or move `toward` a side (none: wherever
// the other pane is): none unless it can receive and runs nothing, and none
// toward the pane's own side.
std::shared_ptr<FilesModel> targetPane(const std::shared_ptr<FilesModel>& other, std::optional<FileSide> side,
                                       std::optional<FileSide> toward);
// Copies `items` into `target`'s folder: between hosts when the panes show
// two hosts, else within the host. The operation is the target's.
void copyToOther(const FilesModel& pane, const std::vector<FileItem>& items, FilesModel& target);
// Moves `items` not already there into `target`'s folder on the same host.
void moveToOther(const FilesModel& pane, const std::vector<FileItem>& items, FilesModel& target);
// The items' paths, one a line, without a line feed after the last.
std::string copyPathText(const std::vector<FileItem>& items);
// " › " and the name of `other`'s folder; empty at its home.
std::string otherPaneSuffix(const FilesModel& other);

}  // namespace norvo::filebrowser
