#include "app/windows/desktop_identity.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include "app/windows/chrome_symbols.h"

namespace norvo::app_windows {

QIcon appIcon() {
  // The icon of dist/ is among the windows' resources.
  ensureChromeSymbols();
  // Drawn here rather than left to an SVG icon plugin, which a desktop may
  // lack: _NET_WM_ICON carries pixels.
  QSvgRenderer renderer(QStringLiteral(":/norvo/norvo.svg"));
  QIcon icon;
  if (!renderer.isValid()) return icon;
  for (const int side : {16, 24, 32, 48, 64, 128, 256}) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

void takeDesktopIdentity() {
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopFileName));
  QGuiApplication::setWindowIcon(appIcon());
}

}  // namespace norvo::app_windows
