// The pane's collection actions: what the list does to files through the
// pane's model, and its least context menu.

#include "app/files/files_collection.h"
#include "app/files/files_table_view.h"
#include "app/files/files_view.h"
#include "connect/destination_text.h"

namespace norvo::app_files {

using filebrowser::FileEdit;
using filebrowser::FileItem;
using filebrowser::FileMenuEntry;
using filebrowser::FileShortcut;
using filebrowser::FileSide;

namespace {

std::string paneHost(const filebrowser::FilesModel& model) {
  return model.destination() ? connect::destinationKey(*model.destination()) : std::string();
}

// " › " and the other pane's folder name, unless it shows its home.
std::string otherPaneSuffix(const filebrowser::FilesModel& other) {
  const auto parts = other.pathParts();
  if (other.path() == other.home() || parts.empty()) return {};
  return " \u203A " + parts.back().first;
}

FileMenuEntry paneEntry(std::string title, std::string symbol, bool enabled, std::function<void()> run,
                        std::optional<FileShortcut> keys = std::nullopt, bool destructive = false) {
  return FileMenuEntry::action(
      {std::move(title), std::move(symbol), destructive, enabled, keys, std::move(run)});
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
  auto commands = std::make_shared<filebrowser::FilePaneCommands>(paneCommands());
  actions.edit = [commands](FileEdit edit) { commands->edit(edit); };
  actions.canEdit = [commands](FileEdit edit) { return commands->canEdit(edit); };
  actions.editTitle = [commands](FileEdit edit) { return commands->editTitle(edit); };
  actions.active = setup_.active;
  actions.keyboardRequest = setup_.model->keyboardRequest();
  return actions;
}

std::vector<FileMenuEntry> FilesView::menuFor(const std::vector<FileItem>& items) {
  auto& m = *setup_.model;
  auto commands = std::make_shared<filebrowser::FilePaneCommands>(paneCommands());
  auto run = [commands](FileEdit edit) { return [commands, edit] { commands->edit(edit); }; };
  using Kind = FileEdit::Kind;
  using Key = FileShortcut::Key;
  std::vector<FileMenuEntry> entries;
  if (items.empty()) {
    entries.push_back(paneEntry("New Folder\u2026", "folder.badge.plus", commands->canEdit({Kind::kNewFolder}),
                                run({Kind::kNewFolder}), FileShortcut{Key::kN, true, true, false, false}));
    entries.push_back(paneEntry("Paste", "doc.on.clipboard", m.canPaste(), [model = setup_.model] { model->paste(); }));
    entries.push_back(paneEntry("Move Item Here", "arrow.down.doc", m.canPasteMoving(), run({Kind::kPasteMoving}),
                                FileShortcut{Key::kV, true, false, true, false}));
    QPointer<FilesView> self = this;
    entries.push_back(paneEntry("Upload\u2026", "arrow.up", true, [self] {
      if (self) self->pickFiles();
    }));
    return entries;
  }
  const FileItem& first = items.front();
  QPointer<FilesView> self = this;
  entries.push_back(paneEntry(first.folder ? "Open" : "Quick Look", first.folder ? "folder" : "eye", items.size() == 1,
                              [self, first] {
                                if (self) self->openItem(first);
                              }));
  if (const auto& other = setup_.other; other && setup_.side && commands->canEdit({Kind::kCopyToOther})) {
    const FileSide toward = *setup_.side == FileSide::kLeft ? FileSide::kRight : FileSide::kLeft;
    const Key arrow = toward == FileSide::kLeft ? Key::kLeft : Key::kRight;
    const std::string where = other->hostName() + otherPaneSuffix(*other);
    entries.push_back(FileMenuEntry::divider());
    entries.push_back(paneEntry("Copy to " + where, "rectangle.righthalf.inset.filled.arrow.right", !other->running(),
                                run({Kind::kCopyToOther, toward}), FileShortcut{arrow, true, true, false, false}));
    if (paneHost(m) == paneHost(*other)) {
      entries.push_back(paneEntry("Move to " + where, "rectangle.righthalf.inset.filled.arrow.right",
                                  commands->canEdit({Kind::kMoveToOther, toward}), run({Kind::kMoveToOther, toward}),
                                  FileShortcut{arrow, true, true, true, false}));
    }
  }
  entries.push_back(FileMenuEntry::divider());
  entries.push_back(paneEntry("Copy", "doc.on.doc", true, [model = setup_.model, items] {
    model->copyToClipboard(items, false);
  }));
  entries.push_back(paneEntry("Cut", "scissors", true, [model = setup_.model, items] {
    model->copyToClipboard(items, true);
  }));
  entries.push_back(FileMenuEntry::divider());
  const bool oneLink = items.size() == 1 && first.link;
  entries.push_back(paneEntry(oneLink ? "Move Link to Trash" : "Move to Trash", "trash", !m.running(),
                              [model = setup_.model, items] { model->moveToTrash(items); },
                              FileShortcut{Key::kF8, false, false, false, false}, true));
  return entries;
}

void FilesView::fitCollection() {
  FilesCollection::Source source;
  source.actions = [this] { return collectionActions(); };
  source.host = [this] { return paneHost(*setup_.model); };
  source.folder = [this] { return setup_.model->path(); };
  source.itemAt = [this](QPoint at) -> std::optional<FileItem> {
    const int row = table_->rowAt(at.y());
    const auto& items = tableCoordinator_->items();
    if (row < 0 || row >= static_cast<int>(items.size())) return std::nullopt;
    return items[static_cast<std::size_t>(row)];
  };
  source.selected = [this] { return selectedInOrder(); };
  source.select = [this](const std::string& path) { setup_.model->selection.set({path}); };
  collection_ = new FilesCollection(table_, std::move(source));
  // The table takes its own clicks, menus, drags and drops; the collection
  // keeps the pane's keys and the Edit menu's way in.
  table_->viewport()->removeEventFilter(collection_);
  table_->setContextMenuPolicy(Qt::DefaultContextMenu);

}

}  // namespace norvo::app_files
