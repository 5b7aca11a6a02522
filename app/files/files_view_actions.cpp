// The pane's collection actions: what the list does to files through the
// pane's model, and the host-item drops on the pane's title, which stands
// for the folder shown.
#include <QLabel>
#include <QListWidget>

#include "app/files/files_collection.h"
#include "app/files/files_view.h"
#include "app/files/host_item_drop_target.h"
#include "connect/destination_text.h"

namespace norvo::app_files {

using filebrowser::FileEdit;
using filebrowser::FileItem;
using filebrowser::FileMenuEntry;

namespace {

std::string paneHost(const filebrowser::FilesModel& model) {
  return model.destination() ? connect::destinationKey(*model.destination()) : std::string();
}

}  // namespace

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
  setup.askDeleteForGood = [self](const std::vector<FileItem>& items) {
    if (self && !items.empty()) self->dialog_.set(filebrowser::dialogs::deleteForGood(items, self->setup_.model));
  };
  return filebrowser::FilePaneCommands(std::move(setup));
}

std::vector<FileItem> FilesView::selectedInOrder() const {
  const auto& m = *setup_.model;
  std::vector<FileItem> out;
  for (const FileItem& item : m.shownItems(setup_.search ? setup_.search() : std::string())) {
    if (m.selection().contains(item.path)) out.push_back(item);
  }
  return out;
}

filebrowser::FilesCollectionActions FilesView::collectionActions() {
  filebrowser::FilesCollectionActions actions;
  QPointer<FilesView> self = this;
  std::weak_ptr<filebrowser::FilesModel> weak = setup_.model;
  actions.open = [self](const std::vector<FileItem>& items) {
    if (self && items.size() == 1) self->openItem(items.front());
  };
  actions.quickLook = [self](const std::vector<FileItem>& items) {
    if (self && items.size() == 1 && !items.front().folder) self->view(items.front());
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
  auto commands = std::make_shared<filebrowser::FilePaneCommands>(paneCommands());
  actions.edit = [commands](FileEdit edit) { commands->edit(edit); };
  actions.canEdit = [commands](FileEdit edit) { return commands->canEdit(edit); };
  actions.editTitle = [commands](FileEdit edit) { return commands->editTitle(edit); };
  actions.active = setup_.active;
  actions.keyboardRequest = setup_.model->keyboardRequest();
  return actions;
}

void FilesView::fitCollection() {
  FilesCollection::Source source;
  source.actions = [this] { return collectionActions(); };
  source.host = [this] { return paneHost(*setup_.model); };
  source.folder = [this] { return setup_.model->path(); };
  source.itemAt = [this](QPoint at) -> std::optional<FileItem> {
    QListWidgetItem* row = list_->itemAt(at);
    if (row == nullptr) return std::nullopt;
    const std::string path = row->data(Qt::UserRole).toString().toStdString();
    for (const FileItem& item : setup_.model->shownItems(setup_.search ? setup_.search() : std::string()))
      if (item.path == path) return item;
    return std::nullopt;
  };
  source.selected = [this] { return selectedInOrder(); };
  source.select = [this](const std::string& path) { setup_.model->selection.set({path}); };
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  collection_ = new FilesCollection(list_, std::move(source));

  // The title stands for the folder shown: host items dropped on it go there.
  hostDrop_ = new HostItemDropTarget(host_, std::string(), [this](const std::vector<filebrowser::HostItem>& items,
                                                                  bool alt) {
    if (!setup_.model->path().empty()) setup_.model->drop(items, setup_.model->path(), alt);
  });
  watches_.push_back(setup_.model->destination.subscribe([this] { hostDrop_->setHost(paneHost(*setup_.model)); }));
  hostDrop_->setHost(paneHost(*setup_.model));
}

}  // namespace norvo::app_files
