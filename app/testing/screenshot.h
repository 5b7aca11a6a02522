#pragma once

#include <QImage>
#include <string_view>

class QWidget;

namespace norvo::app_testing {

// Whether `make screenshots` asked for pictures (NORVO_SCREENSHOT_DIR set).
bool screenshotsWanted();

// What the widget's window shows: on a real X server the screen's own pixels,
// so that window frames and compositing are in the picture; offscreen the
// widget's rendering.
QImage capture(QWidget& widget);

// Writes <NORVO_SCREENSHOT_DIR>/<name>.png when screenshots are wanted; true
// when the file was written, false when none was asked for.
bool saveScreenshot(const QImage& image, std::string_view name);
bool saveScreenshot(QWidget& widget, std::string_view name);

// `window`'s own rendering, dimmed, with `sheet` drawn centred near its top
// as a sheet sits, whatever the X server without a window manager made of it.
QImage sheetOver(QWidget& window, QWidget& sheet);

}  // namespace norvo::app_testing
