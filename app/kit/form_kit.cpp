#include "app/kit/form_kit.h"

#include <QHBoxLayout>
#include <QKeyEvent>

#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "kit/palette.h"

namespace norvo::app_kit {

FormSection::FormSection(const QString& heading, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  if (!heading.isEmpty()) layout->addWidget(new SectionHeading(heading));
  auto* card = new NVCard(10);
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
  title->setFont(kitFont(13));
  layout->addWidget(title);
  if (!detail.isEmpty()) layout->addWidget(colouredLine(detail, kit::palette().secondaryText, 11));
  return column;
}

QLabel* colouredLine(const QString& text, const kit::AdaptiveColour& colour, double size) {
  auto* line = new QLabel(text);
  line->setWordWrap(true);
  line->setFont(kitFont(size));
  tint(line, QPalette::WindowText, colour);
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
  tint(button, QPalette::ButtonText, colour);
  return button;
}


NVSheet::NVSheet(const QString& title, const QString& confirmLabel, QWidget* parent) : QDialog(parent, Qt::Sheet) {
  setWindowModality(Qt::WindowModal);
  setWindowTitle(title);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 18, 20, 16);
  layout->setSpacing(14);
  auto* heading = new QLabel(title);
  heading->setObjectName("sheet.title");
  heading->setFont(kitFont(15, QFont::DemiBold));
  layout->addWidget(heading);
  content_ = new QVBoxLayout;
  content_->setSpacing(14);
  layout->addLayout(content_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cancel_ = new QPushButton("Cancel");
  cancel_->setObjectName("sheet.cancel");
  confirm_ = new QPushButton(confirmLabel);
  confirm_->setObjectName("sheet.confirm");
  confirm_->setDefault(true);
  buttons->addWidget(cancel_);
  buttons->addWidget(confirm_);
  layout->addLayout(buttons);
  connect(cancel_, &QPushButton::clicked, this, &NVSheet::reject);
  connect(confirm_, &QPushButton::clicked, this, &NVSheet::confirmed);
  setMinimumWidth(460);
}

void NVSheet::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (confirm_->isEnabled()) emit confirmed();
    return;
  }
  QDialog::keyPressEvent(event);
}

void NVSheet::reject() {
  emit cancelled();
  QDialog::reject();
}

FormField::FormField(const QString& prompt, bool monospaced, const QString& identifier, QWidget* parent)
    : QLineEdit(parent) {
  setPlaceholderText(prompt);
  setObjectName(identifier);
  setAccessibleName(identifier);
  setFont(kitFont(13, QFont::Normal, monospaced));
}

FormRow::FormRow(const QString& title, QWidget* field, QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  auto* label = new QLabel(title);
  label->setFont(kitFont(13));
  label->setMinimumWidth(70);
  label->setBuddy(field);
  layout->addWidget(label);
  layout->addWidget(field, 1);
}

FormDestructiveRow::FormDestructiveRow(const QString& title, const QString& identifier, QWidget* parent)
    : QPushButton(title, parent) {
  setObjectName(identifier);
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  setFont(kitFont(13));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  tint(this, QPalette::ButtonText, kit::palette().danger);
}

}  // namespace norvo::app_kit
