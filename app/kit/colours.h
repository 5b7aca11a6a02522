// The kit's colours as Qt colours. Qt 6.4 paints in no colour space, so
// Display P3 values are converted to sRGB before they reach a QColor.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <functional>

class QWidget;

#include "kit/colour.h"

namespace norvo::app_kit {

QColor qColour(const kit::ColourSpec& colour);
// The side of the appearance in force, chosen afresh at every call.
QColor resolved(const kit::AdaptiveColour& colour);
// The same colour as a style sheet writes it ("#aarrggbb").
QString cssColour(const kit::AdaptiveColour& colour);

// Gives the widget's palette role the colour now and again each time the
// appearance changes.
void tint(QWidget* widget, QPalette::ColorRole role, const kit::AdaptiveColour& colour);

// Gives the widget the style sheet `sheet` writes now, and again each time
// the appearance changes: for sheets that name adaptive colours.
void followingStyle(QWidget* widget, std::function<QString()> sheet);

// The system typeface, or the monospaced one, at a size in points as the
// kit's sizes are meant: one point, one logical pixel.
QFont kitFont(double size, QFont::Weight weight = QFont::Normal, bool mono = false);

// The family of the kit's monospaced typeface: the terminal's own system
// monospaced face. Picked here rather than asked of Qt's fixed font, because
// fontconfig leaves some monospaced faces unmarked (Noto Sans Mono) and Qt
// then hands out a proportional face; the kit's monospaced fonts say
// fixedPitch() themselves.
QString monospacedFamily();

}  // namespace norvo::app_kit
