// A label that shows its text as it is, never as rich text (host names, file
// lines and messages come from outside), in the kit's type and a colour that
// follows the appearance.
#pragma once

#include <QFont>
#include <QLabel>

#include "app/kit/colours.h"
#include "app/kit/elided_label.h"
#include "kit/colour.h"

namespace norvo::app_kit {

inline QLabel* plainLabel(const QString& text, double size, const kit::AdaptiveColour& colour, QWidget* parent,
                          QFont::Weight weight = QFont::Normal, bool mono = false) {
  auto* l = new QLabel(text, parent);
  l->setFont(kitFont(size, weight, mono));
  l->setTextFormat(Qt::PlainText);
  tint(l, QPalette::WindowText, colour);
  return l;
}

// The same on one line, cut with an ellipsis at its end where its room ends:
// a name in a card or a row that must not widen it.
inline QLabel* cutLabel(const QString& text, double size, const kit::AdaptiveColour& colour, QWidget* parent,
                        QFont::Weight weight = QFont::Normal, bool mono = false) {
  auto* l = new ElidedLabel(Qt::ElideRight, text, parent);
  l->setFont(kitFont(size, weight, mono));
  tint(l, QPalette::WindowText, colour);
  return l;
}

// A name as a menu item shows it as it is: Qt takes an "&" for the mark of
// the item's key letter and what follows a tab for its key, so the one is
// doubled and the other becomes a space.
inline QString plainMenuText(QString text) {
  text.replace(QLatin1Char('&'), QLatin1String("&&"));
  text.replace(QLatin1Char('\t'), QLatin1Char(' '));
  return text;
}

}  // namespace norvo::app_kit
