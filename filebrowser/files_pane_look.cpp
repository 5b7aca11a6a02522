/*
 * Turns the model's state and the typed search into the choices a pane's views draw. A subfolder
 * search and the Trash each rule out the grid and pick their own columns, and the search is tested
 * first, so it wins inside the Trash. Nothing here changes the model, so callers ask again after
 * it changes.
 */
#include "filebrowser/files_pane_look.h"

#include "filebrowser/file_pane_menus.h"

#include "hosts/text.h"

namespace norvo::filebrowser {

FilesColumns searchMode(const FilesModel& model, std::string_view search) {
  if (model.searchesSubfolders(search)) return FilesColumns::search;
  return model.isTrash() ? FilesColumns::trash : FilesColumns::folder;
}

bool showsGrid(const FilesModel& model, std::string_view search) {
  return model.asIcons() && !model.searchesSubfolders(search) && !model.isTrash();
}

FilesContent paneContent(const FilesModel& model, std::string_view search) {
  // A host that could not be reached shows why, and Try Again, over what it last listed.
  if (model.problem() && (model.items().empty() || model.unreached())) return FilesContent::problem;
  return showsGrid(model, search) ? FilesContent::grid : FilesContent::list;
}

bool showsSpinner(const FilesModel& model) { return model.loading() && model.items().empty(); }

std::optional<std::string> emptyText(const FilesModel& model, std::string_view search) {
  // Only a settled pane gets a text: with no host or path, or with work or a problem pending, an
  // empty list does not yet mean an empty folder.
  if (!model.destination() || model.path().empty() || model.loading() || model.searching() || model.problem())
    return std::nullopt;
  if (!model.shownItems(search).empty()) return std::nullopt;
  const std::string query(hosts::trimSpacesAndTabs(search));
  if (!query.empty()) return "Nothing here matches \u201C" + query + "\u201D.";
  // Items are listed, none is shown and there is no query, so hiding is what is left to explain
  // it.
  if (!model.items().empty()) return std::string("Only hidden items are here: Ctrl+H shows them.");
  return std::string(showsTrash(model) ? "The Trash is empty." : "This folder is empty.");
}

FilesToolbarLook toolbarLook(const FilesModel& model, const FilesPaneInputs& pane) {
  FilesToolbarLook look;
  look.back = !model.backStack().empty();
  look.forward = !model.forwardStack().empty();
  look.enclosing = model.parentPath().has_value();
  // The same trim as the model's search, so the picker shows exactly when
  // the scope can matter.
  look.scope = !hosts::trimSpacesAndTabs(pane.search).empty();
  // An absent split and false share the wide layout; only false offers the second pane.
  const bool beside = pane.split.value_or(false);
  if (beside) {
    look.searchPrompt = "Search";
    look.searchLeast = kNarrowSearchLeast;
    look.searchMost = kNarrowSearchMost;
  } else {
    // The last part gives the label, so /home/me/src reads "Search in src". Without a path there
    // are no parts.
    const auto parts = model.pathParts();
    look.searchPrompt = "Search in " + (parts.empty() ? std::string("folder") : parts.back().first);
    look.searchLeast = look.searchMost = kWideSearch;
  }
  if (pane.canClose) {
    look.paneButton = FilesToolbarLook::PaneButton::closePane;
  } else if (pane.split && !*pane.split) {
    look.paneButton = FilesToolbarLook::PaneButton::showTwoPanes;
  }
  look.uploadEnabled = !model.isTrash();
  look.uploadSymbolOnly = beside;
  look.pathBarPriority = beside ? 1 : 0;
  return look;
}

}  // namespace norvo::filebrowser
