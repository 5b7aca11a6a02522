// The pane's list layout: the table it shows its entries in and the value
// it declares for the table on every change of what the list shows.
#include "app/files/files_table_view.h"
#include "app/files/files_view.h"
#include "connect/destination_text.h"
#include "filebrowser/file_pane_menus.h"

namespace norvo::app_files {

// Builds the list table with its coordinator, and later hands that coordinator a whole new
// FilesTable value on each apply. makeTable has to run before a value can be applied, because it
// creates the coordinator that applyTable uses. Items, columns, host and folder are worked out
// afresh per call, while selection, sort and direction go in as pairs of callbacks that read and
// write the model itself.
FilesTableView* FilesView::makeTable(QWidget* parent) {
  tableCoordinator_ = new FilesTableCoordinator(this);
  auto* table = new FilesTableView(*tableCoordinator_, parent);
  table->setThumbnail([weak = std::weak_ptr(setup_.model)](const filebrowser::FileItem& item) {
    auto model = weak.lock();
    return model ? model->thumbnails().image(item) : nullptr;
  });
  return table;
}

void FilesView::applyTable(std::optional<filebrowser::ShownItems> shown) {
  if (table_ == nullptr) return;
  auto& m = *setup_.model;
  const std::string query = setup_.search ? setup_.search() : std::string();
  FilesTable value;
  // Items the caller already has are moved in; only without them does the model list them for the
  // query. The query still picks the columns below.
  value.items = shown ? std::move(*shown) : m.shownItems(query);
  // Held weakly, so that these callbacks do not keep the model alive. Once it is gone they read as
  // nothing selected, by name, ascending, and writes are dropped.
  std::weak_ptr<filebrowser::FilesModel> weak = setup_.model;
  value.selection = {[weak] { auto model = weak.lock(); return model ? model->selection() : std::set<std::string>(); },
                     [weak](std::set<std::string> paths) {
                       if (auto model = weak.lock()) model->selection.set(std::move(paths));
                     }};
  value.sort = {[weak] { auto model = weak.lock(); return model ? model->sort() : filebrowser::FileSort::kName; },
                [weak](filebrowser::FileSort sort) {
                  if (auto model = weak.lock()) model->sort.set(sort);
                }};
  value.ascending = {[weak] { auto model = weak.lock(); return !model || model->ascending(); },
                     [weak](bool ascending) {
                       if (auto model = weak.lock()) model->ascending.set(ascending);
                     }};
  // The Trash is tested first, so a search inside it keeps the trash columns.
  value.columns = m.isTrash()                    ? filebrowser::FilesColumns::trash
                  : m.searchesSubfolders(query) ? filebrowser::FilesColumns::search
                                                : filebrowser::FilesColumns::folder;
  value.host = m.destination() ? connect::destinationKey(*m.destination()) : std::string();
  value.home = m.home();
  // The Trash takes no drops: none would be told apart from a real trashing.
  value.folder = filebrowser::showsTrash(m) ? std::string() : m.path();
  value.actions = collectionActions();
  tableCoordinator_->apply(std::move(value));
}

}  // namespace norvo::app_files
