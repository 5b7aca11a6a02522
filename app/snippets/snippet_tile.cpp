/*
 * Paints "{ }" on a rounded square, with the corner and the font both scaled from the one size
 * given at construction.
 */
#include "app/snippets/snippet_tile.h"

#include <QPainter>
#include <cmath>

#include "app/kit/colours.h"
#include "app/kit/tiles.h"
#include "kit/palette.h"

namespace norvo::app_snippets {

SnippetTile::SnippetTile(double size, QWidget* parent) : QWidget(parent), size_(size) {
  const int side = static_cast<int>(std::lround(size));
  setFixedSize(side, side);
}

QSize SnippetTile::sizeHint() const {
  const int side = static_cast<int>(std::lround(size_));
  return {side, side};
}

void SnippetTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF square(0, 0, size_, size_);
  // At size 30 the corner is 8.1 and the font 11.4. The drag preview of a snippet row repeats
  // these two fractions, so a change here has to be made there too.
  painter.fillPath(app_kit::roundedSquare(square, 0.27 * size_), app_kit::resolved(kit::palette().accentTint));
  painter.setFont(app_kit::kitFont(0.38 * size_, QFont::Bold, true));
  painter.setPen(app_kit::resolved(kit::palette().accent));
  painter.drawText(square, Qt::AlignCenter, QStringLiteral("{ }"));
}

}  // namespace norvo::app_snippets
