// FileIcon: the drawn icon of a file or folder in a `size` by `size` square
// (points), used by list cells, grid tiles without a thumbnail, the folder
// chooser and Get Info. A folder is the folder symbol in the folder colour,
// with a question mark when it is reached through a link; anything else is
// a page with its badge (filebrowser/file_icon.h). A link gets a small
// turned arrow over the bottom-left corner.
#pragma once

#include <QPainter>
#include <QPixmap>
#include <string>

#include "filebrowser/file_icon.h"
#include "kit/colour.h"

namespace norvo::app_files {

// The colour of folder icons.
const kit::AdaptiveColour& folderColour();

struct FileIcon {
  static constexpr double kSymbolScale = 0.82;     // the folder symbol's size
  static constexpr double kPageWidth = 0.8;        // the page's width
  static constexpr double kPageRadius = 0.18;      // the page's corner radius
  static constexpr double kBadgeScale = 0.26;      // the badge's type size
  static constexpr double kBadgeLift = 0.12;       // the badge's gap above the bottom
  static constexpr double kLinkMarkScale = 0.32;   // the link mark's size
  static constexpr double kLinkMarkOffset = 2;     // points left of and below the corner

  const filebrowser::FileItem& item;
  double size;

  filebrowser::FileIconShape shape() const { return filebrowser::iconShape(item); }
  std::string badge() const { return filebrowser::iconBadge(item); }
  bool linkMark() const { return item.link; }

  // Draws the icon with its square's top-left corner at `origin`, in the
  // colours of the appearance in force.
  void paint(QPainter& painter, const QPointF& origin) const;
  // The icon alone on a clear pixmap for a device pixel ratio.
  QPixmap pixmap(qreal devicePixelRatio) const;
};

}  // namespace norvo::app_files
