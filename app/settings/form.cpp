#include "app/settings/form.h"

#include <QHBoxLayout>
#include <QScrollArea>

#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "kit/palette.h"

namespace norvo::app_settings {

FormSection::FormSection(const QString& heading, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  layout->addWidget(new app_kit::SectionHeading(heading));
  auto* card = new app_kit::NVCard(10);
  rows_ = new QVBoxLayout(card);
  rows_->setContentsMargins(14, 10, 14, 10);
  rows_->setSpacing(8);
  layout->addWidget(card);
  footer_ = new QVBoxLayout;
  footer_->setContentsMargins(4, 0, 4, 0);
  footer_->setSpacing(4);
  layout->addLayout(footer_);
}

void FormSection::addRow(QWidget* row) { rows_->addWidget(row); }

QWidget* FormSection::addLabelledRow(const QString& label, QWidget* content, const QString& detail) {
  QWidget* row = labelledRow(label, content, detail);
  addRow(row);
  return row;
}

QWidget* FormSection::addRowGroup() {
  auto* group = new QWidget;
  auto* layout = new QVBoxLayout(group);
  layout->setContentsMargins(0, 0, 0, 0);
  addRow(group);
  return group;
}

void FormSection::addEndsRow(QWidget* leading, QWidget* trailing) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(leading);
  layout->addStretch(1);
  layout->addWidget(trailing);
  addRow(row);
}

QWidget* labelledRow(const QString& label, QWidget* content, const QString& detail) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(labelColumn(label, detail));
  layout->addStretch(1);
  layout->addWidget(content);
  return row;
}

QWidget* labelColumn(const QString& label, const QString& detail) {
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(1);
  auto* title = new QLabel(label);
  title->setFont(app_kit::kitFont(13));
  layout->addWidget(title);
  if (!detail.isEmpty()) layout->addWidget(colouredLine(detail, kit::palette().secondaryText, 11));
  return column;
}

QLabel* colouredLine(const QString& text, const kit::AdaptiveColour& colour, double size) {
  auto* line = new QLabel(text);
  line->setWordWrap(true);
  line->setFont(app_kit::kitFont(size));
  app_kit::tint(line, QPalette::WindowText, colour);
  return line;
}

void clearRows(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    delete item;
  }
}

QPushButton* linkButton(const QString& text, const kit::AdaptiveColour& colour) {
  auto* button = new QPushButton(text);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  app_kit::tint(button, QPalette::ButtonText, colour);
  return button;
}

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
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(inner);
  return scroll;
}

}  // namespace norvo::app_settings
