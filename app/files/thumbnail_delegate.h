// Draws a files list's rows with each item's thumbnail beside its name. The
// picture is asked for while a row is painted, so only the rows on screen
// ask, the newest first; rows without one draw their name alone.
#pragma once

#include <QStyledItemDelegate>

#include <string>
#include <unordered_map>
#include <vector>

#include "filebrowser/file_item.h"
#include "filebrowser/file_thumbnails.h"

namespace norvo::app_files {

// The side of a row's picture, in points.
inline constexpr int kRowThumbnail = 24;

class ThumbnailDelegate final : public QStyledItemDelegate {
 public:
  // Rows carry their item's path under Qt::UserRole.
  ThumbnailDelegate(filebrowser::FileThumbnails& thumbnails, QObject* parent);

  // The items the rows show now.
  void setItems(const std::vector<filebrowser::FileItem>& items);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

 private:
  filebrowser::FileThumbnails& thumbnails_;
  std::unordered_map<std::string, filebrowser::FileItem> items_;
  mutable bool painting_ = false;
};

}  // namespace norvo::app_files
