/*
 * Stacks a heading and a pane's content in a frameless scroll area, with a stretch below that
 * keeps both at the top when the window is taller than they are.
 */
#include "app/settings/form.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/kit/colours.h"

namespace norvo::app_settings {

QWidget* panePage(const QString& title, QWidget* content) {
  auto* inner = new QWidget;
  auto* layout = new QVBoxLayout(inner);
  layout->setContentsMargins(24, 18, 24, 18);
  layout->setSpacing(14);
  auto* heading = new QLabel(title);
  heading->setFont(app_kit::kitFont(20, QFont::DemiBold));
  layout->addWidget(heading);
  layout->addWidget(content);
  layout->addStretch(1);
  auto* scroll = new QScrollArea;
  // Lets the page follow the window's width instead of staying at its own size.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(inner);
  return scroll;
}

}  // namespace norvo::app_settings
