/*
 * Draws a file's icon: a folder symbol, with a question mark when it is a linked folder, or a page
 * with an optional badge, and over either the link mark. Measures are fractions of the icon's
 * size, except the link mark's offset, which is a fixed distance past the square's corner. The
 * pixmap goes through the same painting as a direct call and only adds room for that offset.
 * Colours are resolved at each paint, not kept.
 */
#include "app/files/file_icon.h"

#include <QtMath>

#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "kit/palette.h"

namespace norvo::app_files {

using app_kit::kitFont;
using app_kit::resolved;

namespace {

// A folder symbol is a little wider than tall; centred in its square.
QRectF iconSymbolBox(const QPointF& origin, double size) {
  // Half of what the scale leaves over goes to each side.
  const double side = size * FileIcon::kSymbolScale;
  return {origin.x() + (size - side) / 2, origin.y() + (size - side) / 2, side, side};
}

void paintIconFolder(QPainter& painter, const QPointF& origin, double size, bool linked) {
  const QRectF box = iconSymbolBox(origin, size);
  app_kit::drawSymbol(painter, box, "folder.fill", resolved(folderColour()));
  if (!linked) return;
  // The question mark sits on the folder's body, below its tab.
  QFont mark = kitFont(size * 0.42, QFont::Bold);
  painter.setFont(mark);
  painter.setPen(resolved(kit::palette().documentFill));
  // Only the top edge moves, so the centre sinks by half of the 0.18: in a box 100 high the mark
  // is centred at 59, not 50.
  painter.drawText(box.adjusted(0, box.height() * 0.18, 0, 0), Qt::AlignCenter, QStringLiteral("?"));
}

void paintIconPage(QPainter& painter, const QPointF& origin, double size, const std::string& badge) {
  const double width = size * FileIcon::kPageWidth;
  const QRectF page(origin.x() + (size - width) / 2, origin.y(), width, size);
  const double radius = size * FileIcon::kPageRadius;
  painter.setPen(Qt::NoPen);
  painter.setBrush(resolved(kit::palette().documentFill));
  painter.drawRoundedRect(page, radius, radius);
  if (badge.empty()) return;
  painter.setFont(kitFont(size * FileIcon::kBadgeScale, QFont::Bold, true));
  // The page was filled with no pen, and QPainter draws no text without one.
  painter.setPen(resolved(kit::palette().secondaryText));
  // The text is aligned to the bottom, so a shorter box lifts the badge off the page's edge.
  const QRectF label(page.left(), page.top(), page.width(), page.height() - size * FileIcon::kBadgeLift);
  painter.drawText(label, Qt::AlignHCenter | Qt::AlignBottom, QString::fromStdString(badge));
}

}  // namespace

const kit::AdaptiveColour& folderColour() {
  // Static, so the returned reference stays valid.
  static const kit::AdaptiveColour colour{kit::ColourSpec{0.346, 0.544, 0.750, 1, true},
                                          kit::ColourSpec{0.399, 0.642, 0.893, 1, true}};
  return colour;
}

void FileIcon::paint(QPainter& painter, const QPointF& origin) const {
  // The helpers change pen, brush, font and hints; the caller gets its own back.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  if (shape() == filebrowser::FileIconShape::page) paintIconPage(painter, origin, size, badge());
  else paintIconFolder(painter, origin, size, shape() == filebrowser::FileIconShape::linkedFolder);
  // Drawn last, to lie on top of the shape.
  if (linkMark()) {
    const double side = size * kLinkMarkScale;
    const QRectF mark(origin.x() - kLinkMarkOffset, origin.y() + size - side + kLinkMarkOffset, side, side);
    app_kit::drawSymbol(painter, mark, "arrow.turn.up.right", resolved(kit::palette().accent));
  }
  painter.restore();
}

QPixmap FileIcon::pixmap(qreal devicePixelRatio) const {
  // Room for the link mark, which reaches past the square's corner.
  const double side = size + 2 * kLinkMarkOffset;
  // Rounded up, so a fractional ratio cuts nothing off: 91.5 pixels become 92.
  QPixmap out(QSize(qCeil(side * devicePixelRatio), qCeil(side * devicePixelRatio)));
  out.setDevicePixelRatio(devicePixelRatio);
  // A new pixmap's pixels are undefined until filled.
  out.fill(Qt::transparent);
  QPainter painter(&out);
  // Shifted right only: the mark reaches past the left and bottom edges, and the room below is
  // already there.
  paint(painter, QPointF(kLinkMarkOffset, 0));
  return out;
}

}  // namespace norvo::app_files
