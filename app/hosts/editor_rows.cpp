#include "app/hosts/editor_rows.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <algorithm>

#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "app/kit/elided_label.h"
#include "app/kit/form_kit.h"
#include "app/kit/tiles.h"
#include "kit/palette.h"

namespace norvo::app_hosts {
namespace {

constexpr int kEditorRowHeight = 34;

// The symbol in the tertiary text colour, centred in a column 18 wide.
class IconColumn : public QWidget {
 public:
  explicit IconColumn(std::string_view symbol, QWidget* parent = nullptr) : QWidget(parent), symbol_(symbol) {
    setFixedWidth(18);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(3, (height() - 12) / 2.0, 12, 12);
    app_kit::drawSymbol(painter, box, symbol_, app_kit::resolved(kit::palette().tertiaryText));
  }

 private:
  std::string symbol_;
};

void fillRounded(QWidget* widget, double radius, const kit::AdaptiveColour& colour) {
  QPainter painter(widget);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(app_kit::roundedSquare(QRectF(widget->rect()), radius), app_kit::resolved(colour));
}

}  // namespace

EditorCard::EditorCard(const QString& title, QWidget* parent) : QFrame(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(10);
  auto* heading = new QLabel(title, this);
  heading->setFont(app_kit::kitFont(13, QFont::DemiBold));
  column->addWidget(heading);
  content_ = new QVBoxLayout;
  content_->setSpacing(8);
  column->addLayout(content_);
}

void EditorCard::paintEvent(QPaintEvent*) { fillRounded(this, 12, kit::palette().cardBackground); }

EditorField::EditorField(std::string_view icon, const QString& prompt, bool mono, QWidget* parent) : QFrame(parent) {
  setFixedHeight(kEditorRowHeight);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(11, 0, 11, 0);
  row->setSpacing(9);
  if (!icon.empty()) row->addWidget(new IconColumn(icon, this));
  edit_ = new QLineEdit(this);
  edit_->setFrame(false);
  edit_->setPlaceholderText(prompt);
  edit_->setFont(mono ? app_kit::kitFont(12, QFont::Normal, true) : app_kit::kitFont(13));
  edit_->setAttribute(Qt::WA_MacShowFocusRect, false);
  edit_->setStyleSheet("QLineEdit { background: transparent; }");
  row->addWidget(edit_, 1);
}

void EditorField::paintEvent(QPaintEvent*) { fillRounded(this, 9, kit::palette().controlFill); }

namespace {

// What a row's label keeps beside a wide pop-up: a short label whole, a long
// one this much before its ellipsis.
constexpr int kLabelRoom = 96;

}  // namespace

EditorRow::EditorRow(std::string_view icon, const QString& label, QWidget* control, QWidget* parent) : QFrame(parent) {
  setFixedHeight(kEditorRowHeight);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(11, 0, 11, 0);
  row->setSpacing(0);
  row->addWidget(new IconColumn(icon, this));
  row->addSpacing(9);
  // Cut with an ellipsis where a wide control leaves it too little room.
  label_ = new app_kit::ElidedLabel(Qt::ElideRight, label, this);
  label_->setFont(app_kit::kitFont(13));
  label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(label_, 1);
  // At least 8 between the label and its control, however long the label.
  row->addSpacerItem(new QSpacerItem(8, 0, QSizePolicy::Fixed, QSizePolicy::Minimum));
  if (auto* box = qobject_cast<QComboBox*>(control)) {
    // A long entry (a group's, a host's or a port's name) is cut short
    // rather than widening the whole editor past its panel; the label keeps
    // its room beside it.
    box->setMinimumWidth(1);
    label_->setMinimumWidth(std::min(label_->fontMetrics().horizontalAdvance(label), kLabelRoom));
  }
  if (control != nullptr) {
    control->setParent(this);
    row->addWidget(control);
  }
}

void EditorRow::paintEvent(QPaintEvent*) { fillRounded(this, 9, kit::palette().controlFill); }

QLabel* footnote(const QString& text) { return app_kit::colouredLine(text, kit::palette().tertiaryText, 12); }
QLabel* warning(const QString& text) { return app_kit::colouredLine(text, kit::palette().warning, 12); }

}  // namespace norvo::app_hosts

#include "moc_editor_rows.cpp"
