// The symbols the window's own chrome draws (strip, sidebar, Known Hosts),
// from the windows' resources when the icon theme has none, as pixmaps for
// labels and menu items.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <string_view>

#include "kit/colour.h"

namespace norvo::app_windows {

// Registers the windows' symbol drawings once.
void ensureChromeSymbols();
// The symbol at `size` points in `colour`, for the screen's pixel ratio.
QPixmap symbolPixmap(std::string_view symbol, double size, const QColor& colour, qreal pixelRatio = 2);
QIcon symbolMenuIcon(std::string_view symbol);

}  // namespace norvo::app_windows
