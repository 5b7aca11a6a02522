/*
 * Draws rows as Qt's standard delegate does and adds a picture where the row's item has one.
 * setItems fills a map by path, and initStyleOption looks the row up in it. Qt calls that hook for
 * sizing as well as for painting, so paint raises painting_ around the base call.
 */
#include "app/files/thumbnail_delegate.h"

#include <QIcon>
#include <QPixmap>

#include "app/files/qt_thumbnail_images.h"

namespace norvo::app_files {

ThumbnailDelegate::ThumbnailDelegate(filebrowser::FileThumbnails& thumbnails, QObject* parent)
    : QStyledItemDelegate(parent), thumbnails_(thumbnails) {}

void ThumbnailDelegate::setItems(const std::vector<filebrowser::FileItem>& items) {
  items_.clear();
  for (const auto& item : items) items_.emplace(item.path, item);
}

void ThumbnailDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // Only painting asks for pictures: sizing every row must not queue them all.
  painting_ = true;
  QStyledItemDelegate::paint(painter, option, index);
  painting_ = false;
}

QSize ThumbnailDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  // At least 24 + 4 = 28, so a row keeps its height whether or not its picture has arrived.
  size.setHeight(std::max(size.height(), kRowThumbnail + 4));
  return size;
}

void ThumbnailDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  if (!painting_) return;
  const auto it = items_.find(index.data(Qt::UserRole).toString().toStdString());
  if (it == items_.end()) return;
  // Null when there is no picture or it is of another type; the row then keeps its plain look.
  const auto picture = std::dynamic_pointer_cast<const QtThumbnailPicture>(thumbnails_.image(it->second));
  if (!picture) return;
  option->icon = QIcon(QPixmap::fromImage(picture->image()));
  option->features |= QStyleOptionViewItem::HasDecoration;
  option->decorationSize = QSize(kRowThumbnail, kRowThumbnail);
}

}  // namespace norvo::app_files
