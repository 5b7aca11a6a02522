// The pane's icon grid: made beside the list over the same model and
// actions, and shown in the list's place while the pane shows icons.
#include "app/files/files_grid.h"
#include "app/files/files_pane_layout.h"
#include "app/files/files_view.h"
#include "app/files/qt_thumbnail_images.h"
#include "connect/destination_text.h"
#include "filebrowser/files_pane_look.h"

namespace norvo::app_files {

bool FilesView::showsGrid() const {
  return filebrowser::showsGrid(*setup_.model, setup_.search ? setup_.search() : std::string());
}

void FilesView::fitGrid() {
  FilesGrid::Setup setup;
  setup.actions = [this] { return collectionActions(); };
  setup.host = [this] {
    const auto& destination = setup_.model->destination();
    return destination ? connect::destinationKey(*destination) : std::string();
  };
  setup.folder = [this] { return setup_.model->path(); };
  setup.selection = &setup_.model->selection;
  setup.thumbnail = [model = std::weak_ptr(setup_.model)](const filebrowser::FileItem& item) {
    auto held = model.lock();
    if (!held) return QImage();
    const auto picture = std::dynamic_pointer_cast<const QtThumbnailPicture>(held->thumbnails().image(item));
    return picture ? picture->image() : QImage();
  };
  grid_ = new FilesGrid(std::move(setup), paneLayout_);
  paneLayout_->setGrid(grid_);

  auto& m = *setup_.model;
  // The Trash shows no grid and its own columns: one refill picks the layout
  // and declares the list's value once.
  for (auto* field : {&m.asIcons, &m.isTrash}) watches_.push_back(field->subscribe([this] { fillList(); }));
  watches_.push_back(m.keyboardRequest.subscribe([this] { grid_->actionsChanged(); }));
  watches_.push_back(m.thumbnails().images.subscribe([this] { grid_->viewport()->update(); }));
}

// The layout shows the grid or the list (by the same rule); only the one
// shown is given the items.
bool FilesView::showGridOrList(const filebrowser::ShownItems& shown) {
  if (!showsGrid()) return false;
  grid_->setItems(shown);
  return true;
}

}  // namespace norvo::app_files
