/*
 * Draws named symbols as square, transparent pixmaps or hands them out as icons, registering the
 * window_symbols resource before either is looked up.
 */
#include "app/windows/chrome_symbols.h"

#include <QPainter>
#include <cmath>

#include "app/kit/artwork.h"

// Q_INIT_RESOURCE cannot be used inside a namespace, hence this global function.
static void initWindowSymbols() { Q_INIT_RESOURCE(window_symbols); }

namespace norvo::app_windows {

void ensureChromeSymbols() {
  static const bool done = [] {
    initWindowSymbols();
    return true;
  }();
  (void)done;
}

QPixmap symbolPixmap(std::string_view symbol, double size, const QColor& colour, qreal pixelRatio) {
  ensureChromeSymbols();
  // Rounded up to whole pixels: size 13 at ratio 1.5 is 19.5, so 20.
  const int side = static_cast<int>(std::ceil(size * pixelRatio));
  QPixmap pixmap(side, side);
  pixmap.fill(Qt::transparent);
  {
    QPainter p(&pixmap);
    app_kit::drawSymbol(p, QRectF(0, 0, side, side), symbol, colour);
  }
  pixmap.setDevicePixelRatio(pixelRatio);
  return pixmap;
}

QIcon symbolMenuIcon(std::string_view symbol) {
  ensureChromeSymbols();
  return app_kit::symbolIcon(symbol);
}

}  // namespace norvo::app_windows
