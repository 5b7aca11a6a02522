#include "app/testing/screenshot.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <cstdlib>

namespace norvo::app_testing {

namespace {

QString screenshotDir() {
  const char* dir = std::getenv("NORVO_SCREENSHOT_DIR");
  return dir == nullptr ? QString() : QString::fromLocal8Bit(dir);
}

}  // namespace

bool screenshotsWanted() { return !screenshotDir().isEmpty(); }

QImage capture(QWidget& widget) {
  QWidget* window = widget.window();
  if (QGuiApplication::platformName() == "xcb" && window->isVisible()) {
    // The window manager-less Xvfb maps at once, but the first paint may
    // still be queued.
    (void)QTest::qWaitForWindowExposed(window);
    QApplication::processEvents();
    // Without a compositor nothing keeps what another window covered: a
    // window hidden over this one leaves its area unpainted until an expose
    // arrives, so paint it whole now rather than grab whatever is there.
    window->repaint();
    QApplication::processEvents();
    if (QScreen* screen = window->screen()) {
      return screen->grabWindow(window->winId()).toImage();
    }
  }
  return widget.grab().toImage();
}

bool saveScreenshot(const QImage& image, std::string_view name) {
  const QString dir = screenshotDir();
  if (dir.isEmpty()) return false;
  QDir().mkpath(dir);
  const QString path =
      QDir(dir).filePath(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) + ".png");
  return image.save(path, "PNG");
}

bool saveScreenshot(QWidget& widget, std::string_view name) {
  return saveScreenshot(capture(widget), name);
}

QImage sheetOver(QWidget& window, QWidget& sheet) {
  sheet.adjustSize();
  QImage image = window.grab().toImage();
  QPainter painter(&image);
  painter.fillRect(image.rect(), QColor(0, 0, 0, 60));
  const QPixmap card = sheet.grab();
  const qreal scale = image.devicePixelRatio();
  painter.drawPixmap(QPointF((window.width() - card.width() / card.devicePixelRatio()) / 2 * scale, 60 * scale) / scale,
                     card);
  return image;
}

}  // namespace norvo::app_testing
