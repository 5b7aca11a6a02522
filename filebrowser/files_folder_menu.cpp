/*
 * Builds the folder menu from the model's state at the moment of the call: titles, marks and
 * enabling are read while the entries are made, and the model is changed only when an entry is
 * run. folderMenu() sets the order and takes the layout, hidden files and sort options from
 * viewChoices(). The closures that capture the model share ownership of it, so entries that are
 * kept also keep the model alive.
 */
#include "filebrowser/files_folder_menu.h"

namespace norvo::filebrowser {

namespace {

using EditKind = FileEdit::Kind;

FileMenuEntry folderEntry(std::string title, std::string symbol, bool enabled, std::function<void()> run,
                          bool destructive = false, std::optional<EditKind> keyOf = std::nullopt) {
  FileMenuEntry::Action action;
  action.title = std::move(title);
  action.symbol = std::move(symbol);
  action.destructive = destructive;
  action.enabled = enabled;
  action.run = std::move(run);
  // The key is asked of shownKey() by command rather than spelled out here; without `keyOf` none
  // is set.
  if (keyOf) action.keys = shownKey(FileEdit{*keyOf});
  return FileMenuEntry::action(std::move(action));
}

FileMenuEntry menuOption(std::string title, std::string symbol, bool checked, std::function<void()> run) {
  return FileMenuEntry::check({std::move(title), std::move(symbol), checked, std::move(run), std::nullopt});
}

std::vector<FileMenuEntry> viewChoices(const std::shared_ptr<FilesModel>& model, FilesColumns mode) {
  std::vector<FileMenuEntry> entries;
  if (!model->isTrash()) {
    // Read once for both options, so exactly one of them is marked.
    const bool icons = model->asIcons();
    entries.push_back(FileMenuEntry::submenu(
        "View", "", {menuOption("as List", "list.bullet", !icons, [model] { model->asIcons.set(false); }),
                     menuOption("as Icons", "square.grid.2x2", icons, [model] { model->asIcons.set(true); })}));
  }
  // The new value is worked out when the option is run, so it flips the state of that moment; the
  // mark shows the state at building.
  FileMenuEntry hidden = menuOption("Show Hidden Files", "", model->showsHidden(),
                                    [model] { model->showsHidden.set(!model->showsHidden()); });
  // menuOption() makes options without a key, so this one is filled in afterwards. std::get would
  // throw on any other sort of entry than a Check.
  std::get<FileMenuEntry::Check>(hidden.entry).keys = shownKey(FileEdit{EditKind::kShowHidden});
  entries.push_back(std::move(hidden));
  // A key this mode does not offer stays in force, with no option marked.
  std::vector<FileMenuEntry> sorts;
  // With the sort at kDeleted in folder mode, for example, Name, Size and Date Modified are all
  // unmarked.
  for (FileSort key : sortKeys(mode))
    sorts.push_back(menuOption(sortTitle(key, mode), "", model->sort() == key, [model, key] { model->sort.set(key); }));
  entries.push_back(FileMenuEntry::submenu("Sort By", "", std::move(sorts)));
  return entries;
}

}  // namespace

std::vector<FileSort> sortKeys(FilesColumns mode) {
  switch (mode) {
    case FilesColumns::folder: return {FileSort::kName, FileSort::kSize, FileSort::kModified};
    case FilesColumns::search: return {FileSort::kName, FileSort::kLocation, FileSort::kSize, FileSort::kModified};
    case FilesColumns::trash: return {FileSort::kName, FileSort::kLocation, FileSort::kDeleted, FileSort::kSize};
  }
  // Reached only by a value outside the enumerators. With no default label above, a compiler can
  // warn when a new set lacks its case.
  return {};
}

std::string sortTitle(FileSort sort, FilesColumns mode) {
  switch (sort) {
    case FileSort::kName: return "Name";
    case FileSort::kSize: return "Size";
    case FileSort::kModified: return "Date Modified";
    case FileSort::kLocation: return mode == FilesColumns::trash ? "Original Location" : "Where";
    case FileSort::kDeleted: return "Date Deleted";
  }
  return {};
}

std::vector<FileMenuEntry> folderMenu(const FolderMenuSetup& setup) {
  // A reference into `setup`, but the captures below copy the shared_ptr itself, so the entries
  // may outlive `setup`.
  const auto& model = setup.model;
  const bool trash = showsTrash(*model);
  std::vector<FileMenuEntry> entries;
  if (!trash) {
    entries.push_back(folderEntry("New Folder\u2026", "folder.badge.plus", true, setup.askNewFolder, false,
                                  EditKind::kNewFolder));
    entries.push_back(folderEntry("Paste", "doc.on.clipboard", model->canPaste(), [model] { model->paste(); }, false,
                                  EditKind::kPaste));
  }
  entries.push_back(FileMenuEntry::divider());
  // The title and the enabling are separate questions to the model: without a title from the
  // history the plain word stands in, and canUndo() alone decides whether the entry is dimmed.
  entries.push_back(folderEntry(model->history().undoTitle().value_or("Undo"), "arrow.uturn.backward",
                                model->canUndo(), [model] { model->undo(); }, false, EditKind::kUndo));
  entries.push_back(folderEntry(model->history().redoTitle().value_or("Redo"), "arrow.uturn.forward",
                                model->canRedo(), [model] { model->redo(); }, false, EditKind::kRedo));
  entries.push_back(FileMenuEntry::divider());
  for (auto& choice : viewChoices(model, setup.mode)) entries.push_back(std::move(choice));
  entries.push_back(FileMenuEntry::divider());
  if (trash)
    entries.push_back(folderEntry("Empty Trash\u2026", "trash.slash", !model->items().empty(), setup.askEmptyTrash,
                                  true));
  entries.push_back(folderEntry("Reload", "arrow.clockwise", true, [model] { model->reload(); }, false,
                                EditKind::kRefresh));
  entries.push_back(folderEntry("Choose Another Place", "server.rack", true, [model] { model->leaveHost(); }));
  // An empty function tests false, so a pane without a neighbour gets no such entry at all, not a
  // dimmed one.
  if (setup.closePane) entries.push_back(folderEntry("Close Pane", "xmark", true, setup.closePane));
  return entries;
}

// The root has no parent path, so a folder that fails there gets no "Home".
bool problemOffersHome(const FilesModel& model) { return model.parentPath().has_value(); }

void goHome(FilesModel& model) { model.go("~", true); }

}  // namespace norvo::filebrowser
