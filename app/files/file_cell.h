// FileCell: the content of one cell of the files list, painted by the
// list's delegate. Every cell is one line aligned to the leading edge; the
// Name cell leads with the item's icon. What a cell writes, in which font
// and colour and how it is shortened follow from its column's kind.
#pragma once

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>
#include <string>

#include "filebrowser/file_item.h"
#include "filebrowser/files_columns.h"
#include "kit/colour.h"

namespace norvo::app_files {

struct FileCell {
  static constexpr double kIconSize = 22;
  static constexpr double kIconGap = 9;

  filebrowser::FileItem item;
  filebrowser::FilesColumns::Column column;
  bool selected = false;
  std::string home;  // the host's home folder, for home-relative paths
  QImage picture{};  // the Name cell's thumbnail, drawn in place of the icon; null for the icon

  QString text() const;
  QFont font() const;
  const kit::AdaptiveColour& colour() const;
  Qt::TextElideMode elide() const;
  // The Name cell's help tag: where a link leads, else the name; empty for other cells.
  QString helpTag() const;

  void paint(QPainter& painter, const QRectF& rect) const;

  // What the fixed columns whose texts have a known form need, in the cells'
  // fonts and the user's locale: the widest date (every month's name), the
  // widest size, the permissions; and room for the header's title beside
  // its sort mark (`headerFont`). `inset` is what a cell keeps free of its
  // column's width.
  static filebrowser::FilesColumns::Widths measuredWidths(const QFont& headerFont, double inset);
};

}  // namespace norvo::app_files
