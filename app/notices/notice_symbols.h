// The symbols of the notices views, drawn by the app itself: the bell (with
// its badge dot in a colour of its own), and one per notice kind.
#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <string_view>

namespace norvo::app_notices {

// The symbols drawn: "bell", "bell.badge", "text.bubble", "hand.raised",
// "checkmark", "xmark", "bolt", "bolt.horizontal".
bool hasNoticeSymbol(std::string_view name);
// Draws `name` fitted into `box`: `first` for the badge dot of "bell.badge"
// and for every other symbol, `second` for the bell itself.
void drawNoticeSymbol(QPainter& painter, const QRectF& box, std::string_view name, const QColor& first,
                      const QColor& second);

}  // namespace norvo::app_notices
