/*
 * Presents a FolderChooser as a dialog and passes clicks back to it, keeping no copy of the folder
 * state outside the widgets. The constructor builds the bar and the list, subscribes to the
 * chooser's path, folders and problem, and fills the list once. A change to any of the three runs
 * refill, which rebuilds the rows from the chooser. Rows carry their kind, and folder rows their
 * path, as item data, from which choose decides what the chooser loads next.
 */
#include "app/files/folder_chooser_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/files/file_icon.h"
#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "kit/palette.h"

namespace norvo::app_files {

namespace {

// What a row stands for, kept in its data.
enum class ChooserRow { kUp, kFolder, kProblem };

// A symbol drawn as a template in the appearance's colour.
QPixmap chooserSymbol(std::string_view symbol, const kit::AdaptiveColour& colour, int size, qreal ratio) {
  // The pixmap is sized in device pixels but painted in logical ones: size 12 at ratio 2 gives 24
  // × 24 pixels, still drawn as 0 to 12. The ratio must be set before the painter opens, and the
  // fill is needed because a new pixmap's contents are undefined.
  QPixmap pixmap(QSize(size, size) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  app_kit::drawSymbol(painter, QRectF(0, 0, size, size), symbol, app_kit::resolved(colour));
  return pixmap;
}

QWidget* chooserFolderRow(const filebrowser::FileItem& folder, bool enabled, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(8, 4, 8, 4);
  line->setSpacing(FolderChooserSheet::kRowSpacing);
  auto* icon = new QLabel(row);
  icon->setPixmap(FileIcon{folder, FolderChooserSheet::kIconSize}.pixmap(row->devicePixelRatioF()));
  line->addWidget(icon);
  auto* name = new QLabel(QString::fromStdString(folder.name), row);
  app_kit::tint(name, QPalette::WindowText, kit::palette().primaryText);
  line->addWidget(name);
  line->addStretch(1);
  auto* chevron = new QLabel(row);
  chevron->setPixmap(chooserSymbol("chevron.right", kit::palette().tertiaryText, 12, row->devicePixelRatioF()));
  line->addWidget(chevron);
  // Disabling the widget does not disable the list item under it; refill clears the item's own
  // flag as well.
  row->setEnabled(enabled);
  return row;
}

}  // namespace

FolderChooserSheet::FolderChooserSheet(std::shared_ptr<filebrowser::FolderChooser> chooser, QWidget* parent)
    : QDialog(parent), chooser_(std::move(chooser)) {
  setObjectName("files.chooser");
  setWindowModality(Qt::WindowModal);
  setMinimumSize(kMinWidth, kMinHeight);
  app_kit::tint(this, QPalette::Window, kit::palette().sheetBackground);
  auto* column = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout();
  cancel_ = new QPushButton("Cancel", this);
  app_kit::NVButtonStyle::apply(cancel_, app_kit::NVButtonStyle::Kind::kSecondary, 28);
  // Buttons in a QDialog are auto-default, so a focused Cancel would otherwise take over Return
  // from the confirm button.
  cancel_->setAutoDefault(false);
  title_ = new QLabel(this);
  title_->setAlignment(Qt::AlignCenter);
  title_->setFont(app_kit::kitFont(13, QFont::DemiBold));
  confirm_ = new QPushButton(QString::fromStdString(chooser_->confirmTitle()), this);
  confirm_->setObjectName("files.chooser.confirm");
  app_kit::NVButtonStyle::apply(confirm_, app_kit::NVButtonStyle::Kind::kPrimary, 28);
  confirm_->setDefault(true);
  bar->addWidget(cancel_);
  bar->addWidget(title_, 1);
  bar->addWidget(confirm_);
  column->addLayout(bar);
  rows_ = new QListWidget(this);
  rows_->setObjectName("files.chooser.rows");
  rows_->setFrameShape(QFrame::NoFrame);
  rows_->setIconSize(QSize(kIconSize, kIconSize));
  column->addWidget(rows_, 1);

  connect(cancel_, &QPushButton::clicked, this, [this] { chooser_->cancel(); });
  connect(confirm_, &QPushButton::clicked, this, [this] { chooser_->confirm(); });
  connect(rows_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { choose(rows_->row(item)); });
  // Escape and the window's close button cancel through the chooser, so the pane hears of it.
  connect(this, &QDialog::rejected, this, [this] { chooser_->cancel(); });
  watches_.push_back(chooser_->path.subscribe([this] { refill(); }));
  watches_.push_back(chooser_->folders.subscribe([this] { refill(); }));
  watches_.push_back(chooser_->problem.subscribe([this] { refill(); }));
  // The subscriptions report later changes; this call shows the state the chooser already has. It
  // needs the title, button and list built above.
  refill();
}

// Rebuilds everything instead of patching rows, so it can run after any change, in any order.
// Clearing the list deletes the old items, so no item pointer may be kept across a call.
void FolderChooserSheet::refill() {
  title_->setText(QString::fromStdString(chooser_->title()));
  confirm_->setEnabled(chooser_->canConfirm());
  rows_->clear();
  if (chooser_->enclosingFolder()) {
    auto* up = new QListWidgetItem(
        QIcon(chooserSymbol("arrow.up", kit::palette().primaryText, kIconSize, devicePixelRatioF())), "Enclosing Folder",
        rows_);
    up->setData(Qt::UserRole, static_cast<int>(ChooserRow::kUp));
  }
  for (const auto& folder : chooser_->folders()) {
    auto* item = new QListWidgetItem(rows_);
    item->setData(Qt::UserRole, static_cast<int>(ChooserRow::kFolder));
    item->setData(Qt::UserRole + 1, QString::fromStdString(folder.path));
    // The item has no text of its own, since the row widget draws the name; this role gives
    // assistive tools something to read.
    item->setData(Qt::AccessibleTextRole, QString::fromStdString(folder.name));
    const bool enabled = chooser_->canEnter(folder);
    if (!enabled) item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
    QWidget* row = chooserFolderRow(folder, enabled, rows_);
    // The list lays out by the item's hint and does not measure the widget set on it, so the
    // height has to be copied over.
    item->setSizeHint(row->sizeHint());
    rows_->setItemWidget(item, row);
  }
  if (const auto& problem = chooser_->problem()) {
    auto* item = new QListWidgetItem(QString::fromStdString(*problem), rows_);
    item->setData(Qt::UserRole, static_cast<int>(ChooserRow::kProblem));
    item->setForeground(app_kit::resolved(kit::palette().danger));
    // Enabled but not selectable: the message keeps its colour and cannot be highlighted like a
    // folder.
    item->setFlags(Qt::ItemIsEnabled);
  }
}

void FolderChooserSheet::choose(int index) {
  QListWidgetItem* item = rows_->item(index);
  // Callers may pass any index: one out of range yields null, and a folder that cannot be entered
  // is refused here too, not only by the list.
  if (item == nullptr || !(item->flags() & Qt::ItemIsEnabled)) return;
  switch (static_cast<ChooserRow>(item->data(Qt::UserRole).toInt())) {
    case ChooserRow::kUp: return chooser_->load(*chooser_->enclosingFolder());
    // The path is copied out of the item before load runs, so it stays valid if the load leads to
    // a refill that deletes the item.
    case ChooserRow::kFolder: return chooser_->load(item->data(Qt::UserRole + 1).toString().toStdString());
    case ChooserRow::kProblem: return;
  }
}

}  // namespace norvo::app_files

#include "moc_folder_chooser_sheet.cpp"
