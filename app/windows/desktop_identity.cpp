#include "app/windows/desktop_identity.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <memory>

#include "app/kit/artwork.h"
#include "app/windows/chrome_symbols.h"

namespace norvo::app_windows {

QIcon appIcon() {
  // Drawn here rather than left to an SVG icon plugin, which a desktop may
  // lack: _NET_WM_ICON carries pixels. Made when the first window is shown,
  // by then from the pictures an earlier start kept.
  return app_kit::deferredIcon([] {
    // The icon of dist/ is among the windows' resources.
    ensureChromeSymbols();
    const QString path = QStringLiteral(":/norvo/norvo.svg");
    std::unique_ptr<QSvgRenderer> renderer;
    QIcon icon;
    for (const int side : {16, 24, 32, 48, 64, 128, 256}) {
      icon.addPixmap(app_kit::keptPicture(path, QSize(side, side), [&renderer, &path](QPainter& painter) {
        if (!renderer) renderer = std::make_unique<QSvgRenderer>(path);
        renderer->render(&painter);
      }));
    }
    return icon;
  });
}

void takeDesktopIdentity() {
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopFileName));
  QGuiApplication::setWindowIcon(appIcon());
}

}  // namespace norvo::app_windows
