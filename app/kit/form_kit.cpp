#include "app/kit/form_kit.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "app/kit/tiles.h"
#include "kit/palette.h"

namespace norvo::app_kit {
namespace {

// A form's colours: the sheet's ground one step below the cards on it, so a
// section shows in a sheet as it does on a settings page.
constexpr kit::AdaptiveColour kSheetGround = kit::adaptiveColour(0x1A1B1E, 0xF2F2F6);
constexpr kit::AdaptiveColour kSectionFill = kit::adaptiveColour(0x25272B, 0xFFFFFF);

// Holds a row the card insets, shown and hidden with it, so a row a pane
// hides leaves neither room nor hairline behind.
class InsetRow : public QWidget {
 public:
  explicit InsetRow(QWidget* row) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(FormCard::kInset, 0, FormCard::kInset, 0);
    layout->addWidget(row);
    setMinimumHeight(FormCard::kRowHeight);
    setHidden(row->isHidden());
    row->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ShowToParent) show();
    if (event->type() == QEvent::HideToParent) hide();
    return QWidget::eventFilter(watched, event);
  }
};

// Rows that bring their own inset, or span the card on purpose.
bool insetsItself(QWidget* row) {
  return row->property("formRowGroup").toBool() || qobject_cast<FormRow*>(row) != nullptr ||
         qobject_cast<FormDestructiveRow*>(row) != nullptr;
}

}  // namespace

FormCard::FormCard(QWidget* parent) : QWidget(parent) {
  rows_ = new QVBoxLayout(this);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(0);
}

std::vector<QRectF> FormCard::hairlines() const {
  std::vector<QRectF> lines;
  bool first = true;
  for (int i = 0; i < rows_->count(); ++i) {
    QWidget* row = rows_->itemAt(i)->widget();
    if (row == nullptr || row->isHidden()) continue;
    // A group the pane has left empty holds no row. Any widget may be
    // marked as a row that insets itself, a label among them: only one
    // with a layout can be an empty group.
    const QLayout* held = row->layout();
    if (row->property("formRowGroup").toBool() && held != nullptr && held->count() == 0) continue;
    if (!first) lines.emplace_back(kInset, row->geometry().top() - kHairline / 2, width() - kInset, kHairline);
    first = false;
  }
  return lines;
}

void FormCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(roundedSquare(QRectF(rect()), kRadius), resolved(kSectionFill));
  const QColor line = resolved(kit::palette().separator);
  for (const QRectF& hairline : hairlines()) painter.fillRect(hairline, line);
}

FormSection::FormSection(const QString& title, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  if (!title.isEmpty()) {
    title_ = new QLabel(title.toUpper());
    title_->setTextFormat(Qt::PlainText);
    QFont font = kitFont(12, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    title_->setFont(font);
    title_->setContentsMargins(4, 0, 0, 0);
    tint(title_, QPalette::WindowText, kit::palette().secondaryText);
    layout->addWidget(title_);
  }
  card_ = new FormCard;
  layout->addWidget(card_);
  footer_ = new QVBoxLayout;
  footer_->setContentsMargins(4, 0, 4, 0);
  footer_->setSpacing(4);
  layout->addLayout(footer_);
}

void FormSection::setFooter(const QString& text) {
  if (text.isEmpty()) return;
  QLabel* line = colouredLine(text, kit::palette().tertiaryText, 12);
  line->setTextFormat(Qt::PlainText);
  footer_->addWidget(line);
}

void FormSection::addRow(QWidget* row) {
  card_->rows()->addWidget(insetsItself(row) ? row : new InsetRow(row));
}

QWidget* FormSection::addLabelledRow(const QString& label, QWidget* content, const QString& detail) {
  QWidget* row = labelledRow(label, content, detail);
  addRow(row);
  return row;
}

QWidget* FormSection::addRowGroup() {
  auto* group = new QWidget;
  group->setProperty("formRowGroup", true);
  auto* layout = new QVBoxLayout(group);
  layout->setContentsMargins(FormCard::kInset, 0, FormCard::kInset, 0);
  layout->setSpacing(0);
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
      // Hidden first: a widget added to a shown layout has a show queued,
      // which would otherwise make it a window of its own once unparented.
      widget->hide();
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
  setAutoFillBackground(true);
  tint(this, QPalette::Window, kSheetGround);
  // Check boxes, selections and focus marks inside take the accent.
  tint(this, QPalette::Highlight, kit::palette().accent);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  title_ = new QLabel(title);
  title_->setObjectName("sheet.title");
  title_->setTextFormat(Qt::PlainText);
  title_->setFont(kitFont(15, QFont::Bold));
  title_->setContentsMargins(kInset, 18, kInset, 6);
  layout->addWidget(title_);

  // Only the body scrolls: a tall form keeps its title and buttons in view.
  body_ = new QScrollArea;
  body_->setObjectName("sheet.body");
  body_->setWidgetResizable(true);
  body_->setFrameShape(QFrame::NoFrame);
  body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* inner = new QWidget;
  auto* innerLayout = new QVBoxLayout(inner);
  innerLayout->setContentsMargins(kInset, 10, kInset, 10);
  innerLayout->setSpacing(0);
  content_ = new QVBoxLayout;
  content_->setSpacing(20);
  innerLayout->addLayout(content_);
  innerLayout->addStretch(1);
  inner_ = innerLayout;
  showThrough(body_, inner);
  layout->addWidget(body_, 1);

  buttonBar_ = new QWidget;
  auto* buttons = new QHBoxLayout(buttonBar_);
  buttons->setContentsMargins(kInset, 14, kInset, 14);
  buttons->addStretch(1);
  cancel_ = new QPushButton("Cancel");
  cancel_->setObjectName("sheet.cancel");
  NVButtonStyle::apply(cancel_, NVButtonStyle::Kind::kSecondary, kButtonHeight);
  confirm_ = new QPushButton(confirmLabel);
  confirm_->setObjectName("sheet.confirm");
  NVButtonStyle::apply(confirm_, NVButtonStyle::Kind::kPrimary, kButtonHeight);
  // Return is handled by the sheet itself, so a disabled button ignores it.
  cancel_->setAutoDefault(false);
  confirm_->setAutoDefault(false);
  buttons->addWidget(cancel_);
  buttons->addWidget(confirm_);
  layout->addWidget(buttonBar_);
  connect(cancel_, &QPushButton::clicked, this, &NVSheet::reject);
  connect(confirm_, &QPushButton::clicked, this, &NVSheet::confirmed);
  setFixedWidth(kWidth);
  setMinimumHeight(kMinimumHeight);
}

QSize NVSheet::sizeHint() const { return {kWidth, kIdealHeight}; }

void NVSheet::showEvent(QShowEvent* event) {
  // Sections keep their own height at the top; content added with a stretch
  // (a list of its own) takes the body's free height instead.
  bool stretches = false;
  for (int i = 0; i < content_->count(); ++i) stretches = stretches || content_->stretch(i) > 0;
  inner_->setStretch(0, stretches ? 1 : 0);
  inner_->setStretch(1, stretches ? 0 : 1);
  // Typing starts in the first field, as in any form, unless the caller put
  // the keyboard somewhere itself; else the body's scroll area, first in the
  // focus chain, took it and what was typed went nowhere.
  if (QWidget* at = focusWidget(); !event->spontaneous() && (at == nullptr || at == body_)) {
    if (QWidget* field = firstField()) field->setFocus(Qt::TabFocusReason);
  }
  QDialog::showEvent(event);
}

QWidget* NVSheet::firstField() const {
  for (QWidget* w = body_->nextInFocusChain(); w != body_ && w != nullptr; w = w->nextInFocusChain()) {
    if (!body_->isAncestorOf(w) || !w->isEnabled() || !w->isVisibleTo(this) || !(w->focusPolicy() & Qt::TabFocus))
      continue;
    if (auto* line = qobject_cast<QLineEdit*>(w); line != nullptr && !line->isReadOnly()) return w;
    if (auto* text = qobject_cast<QPlainTextEdit*>(w); text != nullptr && !text->isReadOnly()) return w;
    if (auto* text = qobject_cast<QTextEdit*>(w); text != nullptr && !text->isReadOnly()) return w;
  }
  return nullptr;
}

void NVSheet::keyPressEvent(QKeyEvent* event) {
  const bool save = confirmSaves_ && event->matches(QKeySequence::Save);
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || save) {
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
  setFrame(false);
  setFont(monospaced ? kitFont(12.5, QFont::Normal, true) : kitFont(13.5));
  // No completion or correction offered while typing host names and paths.
  setInputMethodHints(inputMethodHints() | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
}

FormRow::FormRow(const QString& title, QWidget* field, QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(FormCard::kInset, 0, FormCard::kInset, 0);
  layout->setSpacing(10);
  label_ = new QLabel(title);
  label_->setTextFormat(Qt::PlainText);
  label_->setFont(kitFont(13.5));
  label_->setFixedWidth(kLabelWidth);
  label_->setBuddy(field);
  layout->addWidget(label_, 0, Qt::AlignVCenter);
  layout->addWidget(field, 1, Qt::AlignVCenter);
  setMinimumHeight(FormCard::kRowHeight);
}

FormDestructiveRow::FormDestructiveRow(const QString& title, const QString& identifier, QWidget* parent)
    : QPushButton(title, parent) {
  setObjectName(identifier);
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  setFont(kitFont(13.5));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setMinimumHeight(FormCard::kRowHeight);
  tint(this, QPalette::ButtonText, kit::palette().danger);
}

}  // namespace norvo::app_kit

#include "moc_form_kit.cpp"
