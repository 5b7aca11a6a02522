// The pane's collection actions: what the list does to files through the
// pane's model.

#include "app/files/files_collection.h"
#include "app/files/files_table_view.h"
#include "app/files/files_view.h"
#include "connect/destination_text.h"

namespace norvo::app_files {

using filebrowser::FileEdit;
using filebrowser::FileItem;
using filebrowser::FileMenuEntry;

namespace {

// An empty string stands for a model with no destination yet. Otherwise this is the key that
// copied host items carry, so the two can be compared as text.
std::string paneHost(const filebrowser::FilesModel& model) {
  return model.destination() ? connect::destinationKey(*model.destination()) : std::string();
}

}  // namespace

// Builds a new command set at each call. Its callbacks hold the view through a QPointer because
// collectionActions() keeps the set in closures that can outlive the pane; once the view is gone,
// they do nothing.
filebrowser::FilePaneCommands FilesView::paneCommands() {
  filebrowser::FilePaneCommands::Setup setup;
  setup.model = setup_.model;
  setup.other = setup_.other;
  setup.side = setup_.side;
  setup.search = setup_.search;
  setup.switchSide = setup_.switchSide;
  QPointer<FilesView> self = this;
  setup.askNewFolder = [self] {
    if (self) self->dialog_.set(filebrowser::dialogs::askName(filebrowser::NameQuestion::newFolder(), self->setup_.model));
  };
  // With nothing to delete no dialog is set, so the user isn't asked about an empty list.
  setup.askDeleteForGood = [self](const std::vector<FileItem>& items) {
    if (self && !items.empty()) self->dialog_.set(filebrowser::dialogs::deleteForGood(items, self->setup_.model));
  };
  setup.askRename = [self](const FileItem& item) {
    if (self) self->dialog_.set(filebrowser::dialogs::askName(filebrowser::NameQuestion::rename(item), self->setup_.model));
  };
  setup.openLocation = [self] {
    if (self) self->openLocation();
  };
  return filebrowser::FilePaneCommands(std::move(setup));
}

// Walks the rows shown rather than the selection, so the result follows the order on screen and
// leaves out selected files that the search hides. With rows c, a, b and a and c selected, it
// gives c, a.
std::vector<FileItem> FilesView::selectedInOrder() const {
  const auto& m = *setup_.model;
  std::vector<FileItem> out;
  for (const FileItem& item : m.shownItems(setup_.search ? setup_.search() : std::string())) {
    if (m.selection().contains(item.path)) out.push_back(item);
  }
  return out;
}

// Callbacks that need the view check a QPointer. Drops need just the model and lock a weak_ptr, so
// a drop that arrives after the model has gone is ignored.
filebrowser::FilesCollectionActions FilesView::collectionActions() {
  filebrowser::FilesCollectionActions actions;
  QPointer<FilesView> self = this;
  std::weak_ptr<filebrowser::FilesModel> weak = setup_.model;
  actions.open = [self](const std::vector<FileItem>& items) {
    if (self) self->looks().open(items);
  };
  actions.quickLook = [self](const std::vector<FileItem>& items) {
    if (self) self->looks().quickLook(items);
  };
  actions.menu = [self](const std::vector<FileItem>& items) {
    return self ? self->menuFor(items) : std::vector<FileMenuEntry>();
  };
  actions.dropItems = [weak](const std::vector<filebrowser::HostItem>& items, const std::string& folder, bool copy) {
    if (auto model = weak.lock()) model->drop(items, folder, copy);
  };
  actions.dropFiles = [weak](const std::vector<filebrowser::StagedFile>& files, const std::string& folder) {
    if (auto model = weak.lock()) model->upload(files, folder);
  };
  // One command set is shared by the three edit closures and lives until the last copy of them
  // goes.
  auto commands = std::make_shared<filebrowser::FilePaneCommands>(paneCommands());
  actions.edit = [commands](FileEdit edit) { commands->edit(edit); };
  actions.canEdit = [commands](FileEdit edit) { return commands->canEdit(edit); };
  actions.editTitle = [commands](FileEdit edit) { return commands->editTitle(edit); };
  actions.active = setup_.active;
  // Read once as a plain value: a later request is seen only when the actions are built again,
  // which is why fitGrid() subscribes to this field.
  actions.keyboardRequest = setup_.model->keyboardRequest();
  return actions;
}

// The closures capture a bare this and read the view's members when called, so the collection must
// not be used after the view. The table has to exist before this runs.
void FilesView::fitCollection() {
  FilesCollection::Source source;
  source.actions = [this] { return collectionActions(); };
  source.host = [this] { return paneHost(*setup_.model); };
  source.folder = [this] { return setup_.model->path(); };
  // Only the height of the point counts. With two items, rows 0 and 1 give an item, while -1
  // (below the last row) or a row the items no longer reach gives nothing.
  source.itemAt = [this](QPoint at) -> std::optional<FileItem> {
    const int row = table_->rowAt(at.y());
    const auto& items = tableCoordinator_->items();
    if (row < 0 || row >= static_cast<int>(items.size())) return std::nullopt;
    return items[static_cast<std::size_t>(row)];
  };
  source.selected = [this] { return selectedInOrder(); };
  // Replaces the whole selection with this one path; it does not add to it.
  source.select = [this](const std::string& path) { setup_.model->selection.set({path}); };
  source.typing = [this] { return tableCoordinator_->typing(); };
  collection_ = new FilesCollection(table_, std::move(source));
  // The table takes its own clicks, menus, drags and drops; the collection
  // keeps the pane's keys and the Edit menu's way in.
  table_->viewport()->removeEventFilter(collection_);
  // Under this policy Qt sends a right click to the table's own contextMenuEvent() instead of
  // emitting customContextMenuRequested.
  table_->setContextMenuPolicy(Qt::DefaultContextMenu);

}

}  // namespace norvo::app_files
