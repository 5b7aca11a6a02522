// A plain-text label in the kit's type and an appearance-following colour.
#pragma once

#include <QFont>
#include <QLabel>
#include <string>

#include "app/kit/colours.h"
#include "kit/colour.h"

namespace norvo::app_hosts {

inline QString q(const std::string& text) { return QString::fromStdString(text); }

inline QLabel* plainLabel(const QString& text, double size, QFont::Weight weight, const kit::AdaptiveColour& colour,
                          QWidget* parent, bool mono = false) {
  auto* l = new QLabel(text, parent);
  l->setFont(app_kit::kitFont(size, weight, mono));
  l->setTextFormat(Qt::PlainText);
  app_kit::tint(l, QPalette::WindowText, colour);
  return l;
}

}  // namespace norvo::app_hosts
