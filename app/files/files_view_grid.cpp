// The pane's icon grid: made beside the list over the same model and
// actions, and shown in the list's place while the pane shows icons.
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/files/files_grid.h"
#include "app/files/files_view.h"
#include "app/files/qt_thumbnail_images.h"
#include "connect/destination_text.h"

namespace norvo::app_files {

bool FilesView::showsGrid() const {
  const auto& m = *setup_.model;
  return m.asIcons() && !m.searchesSubfolders(setup_.search ? setup_.search() : std::string()) && !m.isTrash();
}

void FilesView::fitGrid(QWidget* box, QVBoxLayout* column, QHBoxLayout* bar) {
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
  grid_ = new FilesGrid(std::move(setup), box);
  grid_->hide();
  column->addWidget(grid_, 1);

  // Until the pane's toolbar offers its layout choice, the bar holds it.
  auto* icons = new QPushButton(QStringLiteral("as Icons"), box);
  icons->setObjectName("files.asIcons");
  icons->setAutoDefault(false);
  icons->setCheckable(true);
  icons->setChecked(setup_.model->asIcons());
  connect(icons, &QPushButton::toggled, this, [this](bool on) { setup_.model->asIcons.set(on); });
  bar->insertWidget(1, icons);

  auto& m = *setup_.model;
  for (auto* field : {&m.asIcons, &m.isTrash}) watches_.push_back(field->subscribe([this, icons] {
    icons->setChecked(setup_.model->asIcons());
    fillList();
  }));
  watches_.push_back(m.keyboardRequest.subscribe([this] { grid_->actionsChanged(); }));
  watches_.push_back(m.thumbnails().images.subscribe([this] { grid_->viewport()->update(); }));
}

bool FilesView::showGridOrList(const std::vector<filebrowser::FileItem>& shown) {
  const bool grid = showsGrid();
  table_->setVisible(!grid);
  grid_->setVisible(grid);
  if (!grid) return false;
  grid_->setItems(shown);
  return true;
}

}  // namespace norvo::app_files
