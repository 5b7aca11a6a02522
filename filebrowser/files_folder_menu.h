// The folder menu of a files pane (the toolbar's "Folder" button) as menu
// entries: the folder's own commands, undo and redo, the view choices
// (layout, hidden files, sort key) and the pane commands. Built anew each
// time the menu opens, so titles, enabling and marks follow the model; an
// entry that cannot act now is dimmed rather than left out.
//
// Also the sort keys each search mode offers with their titles, and what
// the problem view offers when a folder cannot be listed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filebrowser/file_commands.h"
#include "filebrowser/files_columns.h"
#include "filebrowser/files_model.h"

namespace norvo::filebrowser {

// The keys Sort By offers in a search mode, in menu order.
std::vector<FileSort> sortKeys(FilesColumns mode);
// A key's title; the location is "Original Location" in the Trash, "Where" elsewhere.
std::string sortTitle(FileSort sort, FilesColumns mode);

struct FolderMenuSetup {
  std::shared_ptr<FilesModel> model;
  FilesColumns mode = FilesColumns::folder;  // the pane's search mode
  std::function<void()> askNewFolder;        // the name dialog for a new folder
  std::function<void()> askEmptyTrash;       // the confirmation before emptying the Trash
  std::function<void()> closePane;           // none unless the pane is one of two
};

// The menu's entries, top to bottom.
std::vector<FileMenuEntry> folderMenu(const FolderMenuSetup& setup);

// The problem view offers "Home" besides "Try Again" below "/" only.
bool problemOffersHome(const FilesModel& model);
// "Home": the home folder, remembering the folder that failed for Back.
void goHome(FilesModel& model);

}  // namespace norvo::filebrowser
