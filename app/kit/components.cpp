/*
 * Paints and assembles the widgets that pages share, with colours from the kit's palette. Painted
 * widgets resolve their colours at each paint, while labels, fields and segments hold them in a Qt
 * palette that is rewritten when the appearance changes. Buttons get a style object each, which
 * measures and draws the label with the same inset and gap constants, so the two methods must
 * change together. The helpers at the end build page frames, segments and separators, and empty
 * lists of rows.
 */
#include "app/kit/components.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <cmath>

#include "app/kit/appearance.h"
#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "app/kit/tiles.h"
#include "kit/palette.h"

namespace norvo::app_kit {
namespace {

constexpr double kButtonInset = 14;
constexpr double kButtonRadius = 8;
constexpr double kIconGap = 6;
constexpr double kPressedOpacity = 0.8;

// Zero opacity in both appearances lets a dashed card go through the same painting as the others
// and still show no fill.
const kit::AdaptiveColour kClear = kit::adaptiveColour(kit::ColourSpec{0, 0, 0, 0, false}, kit::ColourSpec{0, 0, 0, 0, false});

}  // namespace

NVCard::NVCard(double radius, QWidget* parent) : QWidget(parent), radius_(radius) {
  setAttribute(Qt::WA_Hover);
}

void NVCard::setWaiting(bool on) {
  waiting_ = on;
  update();
}

void NVCard::setHighlighted(bool on) {
  highlighted_ = on;
  update();
}

void NVCard::setDashed(bool on) {
  dashed_ = on;
  update();
}

// The first state that holds wins: dashed, then waiting, then highlighted. A card both waiting and
// highlighted is filled as waiting.
kit::AdaptiveColour NVCard::fillColour() const {
  const kit::Palette& p = kit::palette();
  if (dashed_) return kClear;
  if (waiting_) return p.waitingFill;
  if (highlighted_) return p.accentTint;
  return p.cardBackground;
}

// Dashed plays no part here, so a card that is dashed and waiting has a clear fill inside the
// waiting border.
kit::AdaptiveColour NVCard::borderColour() const {
  const kit::Palette& p = kit::palette();
  if (waiting_) return p.waitingBorder;
  if (highlighted_) return p.accent;
  return p.cardBorder;
}

void NVCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The border is drawn inside the edge: half a line in from the bounds.
  const QRectF edge = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.fillPath(roundedSquare(QRectF(rect()), radius_), resolved(fillColour()));
  QPen pen(resolved(borderColour()), 1);
  // Qt counts dash lengths in pen widths; with a pen of 1 that is 4 drawn and 3 left out.
  if (dashed_) pen.setDashPattern({4, 3});
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // The line runs half a unit inside the fill, so its radius shrinks by the same half to stay
  // parallel: 10 becomes 9.5. The lower bound keeps a square card from a negative radius.
  painter.drawPath(roundedSquare(edge, std::max(0.0, radius_ - 0.5)));
}

PageHeading::PageHeading(const QString& subtitle, QWidget* parent) : QLabel(subtitle, parent) {
  setFont(kitFont(12.5));
  tint(this, QPalette::WindowText, kit::palette().secondaryText);
}

SectionHeading::SectionHeading(const QString& title, const QString& note, QWidget* trailing, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  title_ = new QLabel(title.toUpper(), this);
  QFont titleFont = kitFont(12, QFont::DemiBold);
  titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
  title_->setFont(titleFont);
  tint(title_, QPalette::WindowText, kit::palette().secondaryText);
  row->addWidget(title_, 0, Qt::AlignBaseline);
  if (!note.isEmpty()) {
    note_ = new QLabel(note, this);
    note_->setFont(kitFont(12));
    note_->setWordWrap(false);
    tint(note_, QPalette::WindowText, kit::palette().tertiaryText);
    row->addWidget(note_, 0, Qt::AlignBaseline);
  }
  row->addStretch(1);
  // Added after the stretch, which pushes it to the far end. The layout makes this row its parent,
  // so the row then owns the widget.
  if (trailing != nullptr) row->addWidget(trailing, 0, Qt::AlignVCenter);
}

NVSearchField::NVSearchField(const QString& prompt, double height, QWidget* parent) : QWidget(parent) {
  setFixedHeight(static_cast<int>(height));
  auto* row = new QHBoxLayout(this);
  // The glyph is painted in the first 12 points of the row.
  row->setContentsMargins(10 + 12 + 7, 0, 10, 0);
  row->setSpacing(7);
  field_ = new QLineEdit(this);
  field_->setFrame(false);
  field_->setPlaceholderText(prompt);
  field_->setFont(kitFont(13.5));
  field_->setInputMethodHints(Qt::ImhNoPredictiveText);
  field_->setAttribute(Qt::WA_MacShowFocusRect, false);
  field_->setAutoFillBackground(false);
  // The field must not paint a background of its own, or it would cover the rounded fill painted
  // behind it.
  field_->setStyleSheet("QLineEdit { background: transparent; }");
  tint(field_, QPalette::Text, kit::palette().primaryText);
  tint(field_, QPalette::PlaceholderText, kit::palette().tertiaryText);
  row->addWidget(field_, 1, Qt::AlignVCenter);

  clear_ = new QToolButton(this);
  clear_->setObjectName("search.clear");
  clear_->setAccessibleName("Clear");
  clear_->setAutoRaise(true);
  clear_->setCursor(Qt::ArrowCursor);
  clear_->setFocusPolicy(Qt::NoFocus);
  clear_->setStyleSheet("QToolButton { border: none; background: transparent; }");
  clear_->setFixedSize(16, 16);
  const auto paintClear = [this] {
    // Sized in device pixels and told its ratio: at a ratio of 2 the 16 by 16 button gets a 32 by
    // 32 picture, while the drawing below keeps to logical units.
    QPixmap pixmap(clear_->size() * devicePixelRatioF());
    pixmap.setDevicePixelRatio(devicePixelRatioF());
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    drawSymbol(p, QRectF(1, 1, 14, 14), "xmark.circle.fill", resolved(kit::palette().tertiaryText));
    // The painter has to finish with the pixmap before the icon takes a copy of it.
    p.end();
    clear_->setIcon(QIcon(pixmap));
    clear_->setIconSize(clear_->size());
  };
  paintClear();
  // The colour is fixed in the icon's pixels, so a new appearance needs a new picture.
  connect(&Appearance::instance(), &Appearance::changed, clear_, paintClear);
  // The field starts empty and sends no signal until its text changes, so the first state is set
  // by hand.
  clear_->setVisible(false);
  row->addWidget(clear_, 0, Qt::AlignVCenter);

  // Clearing sends textChanged like typing does, and that signal hides the button and tells the
  // outside.
  connect(clear_, &QToolButton::clicked, field_, [this] { field_->clear(); });
  connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
    clear_->setVisible(!text.isEmpty());
    emit textChanged(text);
  });
}

void NVSearchField::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(roundedSquare(QRectF(rect()), 8), resolved(kit::palette().controlFill));
  const double glyph = 12;
  drawSymbol(painter, QRectF(10, (height() - glyph) / 2, glyph, glyph), "magnifyingglass",
             resolved(kit::palette().tertiaryText));
}

// QProxyStyle takes ownership of the style it is given, so each instance gets a Fusion style of
// its own.
NVButtonStyle::NVButtonStyle(Look look, double height)
    : QProxyStyle(QStyleFactory::create("Fusion")), look_(look), height_(height) {}

NVButtonStyle::Look NVButtonStyle::look(Kind kind) {
  const kit::Palette& p = kit::palette();
  switch (kind) {
    case Kind::kPrimary: return {p.onAccent, p.accent, true};
    case Kind::kSecondary: return {p.primaryText, p.controlFill, false};
    case Kind::kDestructive: return {p.danger, p.controlFill, false};
  }
  return {p.primaryText, p.controlFill, false};
}

void NVButtonStyle::apply(QAbstractButton* button, Kind kind, double height) { apply(button, look(kind), height); }

void NVButtonStyle::apply(QAbstractButton* button, Look look, double height) {
  auto* style = new NVButtonStyle(look, height);
  // QWidget::setStyle does not take ownership; as the button's child the style is deleted along
  // with it.
  style->setParent(button);
  button->setStyle(style);
  // The font is set on the button itself because sizeFromContents measures with the widget's font.
  button->setFont(kitFont(13.5, look.semibold ? QFont::DemiBold : QFont::Medium));
  button->setCursor(Qt::PointingHandCursor);
  button->setMinimumHeight(static_cast<int>(height));
}

QColor NVButtonStyle::textColour(bool enabled) const {
  return resolved(enabled ? look_.text : kit::palette().tertiaryText);
}

// A disabled button ignores its look, so a disabled primary and a disabled destructive button have
// the same colours.
QColor NVButtonStyle::fillColour(bool enabled) const {
  return resolved(enabled ? look_.fill : kit::palette().controlFill);
}

void NVButtonStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                const QWidget* widget) const {
  // This element stands for the whole button, so fill, icon and label are all drawn below; other
  // elements are left to Fusion.
  if (element != CE_PushButton) {
    QProxyStyle::drawControl(element, option, painter, widget);
    return;
  }
  const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
  if (button == nullptr) return;
  const bool enabled = (option->state & State_Enabled) != 0;
  // A checked button counts as pressed too and is drawn at the reduced opacity.
  const bool pressed = (option->state & (State_Sunken | State_On)) != 0;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  if (pressed) painter->setOpacity(kPressedOpacity);
  painter->fillPath(roundedSquare(QRectF(option->rect), kButtonRadius), fillColour(enabled));

  const QColor ink = textColour(enabled);
  const QFontMetricsF metrics(painter->font());
  const double textWidth = metrics.horizontalAdvance(button->text);
  const bool hasIcon = !button->icon.isNull();
  const QSizeF iconSize = hasIcon ? QSizeF(button->iconSize) : QSizeF();
  const double total = textWidth + (hasIcon ? iconSize.width() + kIconGap : 0);
  // QRect's centre is a whole pixel, and the half moves to that pixel's middle. In a button 121
  // wide starting at 0, the centre is 60.5; a 60 wide label with a 16 wide icon and the gap of 6
  // totals 82, so x is 19.5, leaving 19.5 on either side.
  double x = option->rect.center().x() + 0.5 - total / 2;
  if (hasIcon) {
    const QRectF iconBox(x, option->rect.center().y() + 0.5 - iconSize.height() / 2, iconSize.width(), iconSize.height());
    const QPixmap pixmap = button->icon.pixmap(iconSize.toSize(), painter->device()->devicePixelRatioF());
    QImage tinted = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
      // SourceIn keeps the icon's alpha and replaces its colour with the label's. The block ends
      // this painter before the image is drawn.
      QPainter p(&tinted);
      p.setCompositionMode(QPainter::CompositionMode_SourceIn);
      p.fillRect(tinted.rect(), ink);
    }
    painter->drawImage(iconBox, tinted);
    x += iconSize.width() + kIconGap;
  }
  painter->setPen(ink);
  // One unit more than measured leaves room for rounding at the last letter.
  painter->drawText(QRectF(x, option->rect.top(), textWidth + 1, option->rect.height()),
                    Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, button->text);
  painter->restore();
}

QSize NVButtonStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                      const QWidget* widget) const {
  if (type != CT_PushButton) return QProxyStyle::sizeFromContents(type, option, size, widget);
  const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
  double width = 2 * kButtonInset;
  if (button != nullptr) {
    width += QFontMetricsF(widget != nullptr ? widget->font() : QFont()).horizontalAdvance(button->text);
    if (!button->icon.isNull()) width += button->iconSize.width() + kIconGap;
  }
  // The width handed in is not used, only its height as a lower bound. A label 50.2 wide with a 16
  // wide icon needs 28 + 50.2 + 22 = 100.2, which is rounded up to 101 so that the label is not
  // squeezed.
  return QSize(static_cast<int>(std::ceil(width)), std::max(static_cast<int>(height_), size.height()));
}

PageFrame pageFrame(QWidget* page, int maxWidth, bool fill) {
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(page);
  // The content follows the width of the view, which matters because the sideways scroll bar is
  // off.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  content->setAutoFillBackground(true);
  tint(content, QPalette::Window, kit::palette().pageBackground);
  auto* holder = new QHBoxLayout(content);
  holder->setContentsMargins(24, 24, 24, 24);
  auto* column = new QWidget(content);
  column->setMaximumWidth(maxWidth);
  // Without a side of its own a widget held below its room stays at the leading edge.
  holder->addWidget(column, 1, fill ? Qt::AlignTop : Qt::AlignTop | Qt::AlignLeft);
  // The scroll area takes ownership here of the content, which was created without a parent.
  scroll->setWidget(content);
  outer->addWidget(scroll);
  return {scroll, column};
}

void showThrough(QScrollArea* scroll, QWidget* content) {
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setWidget(content);
  // This has to come after setWidget, which would turn the fill on again.
  content->setAutoFillBackground(false);
}

void makeSegment(QPushButton* segment) {
  segment->setCheckable(true);
  segment->setAutoDefault(false);
  const auto paint = [segment] {
    // Only the two roles are set; the rest follow the window's palette.
    QPalette palette;
    if (segment->isChecked()) {
      palette.setColor(QPalette::Button, resolved(kit::palette().accent));
      palette.setColor(QPalette::ButtonText, resolved(kit::palette().onAccent));
    }
    // An unchecked segment gets the empty palette, which drops the accent and returns it to the
    // inherited colours.
    segment->setPalette(palette);
  };
  QObject::connect(segment, &QAbstractButton::toggled, segment, paint);
  QObject::connect(&Appearance::instance(), &Appearance::changed, segment, paint);
  // Neither signal has fired yet, so a segment that is already checked needs this first call.
  paint();
}

void discardRows(QLayout* rows) {
  // takeAt gives null once the layout is empty, which ends the loop. Only widgets held directly by
  // the layout are hidden and deleted.
  while (QLayoutItem* item = rows->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    // An item taken from a layout belongs to the caller, and deleting it leaves its widget alone,
    // so deleteLater still has a live widget to act on.
    delete item;
  }
}

QWidget* insetHairline(int inset, QWidget* parent) {
  auto* holder = new QWidget(parent);
  holder->setFixedHeight(1);
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(inset, 0, 0, 0);
  auto* line = new QWidget(holder);
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  tint(line, QPalette::Window, kit::palette().separator);
  row->addWidget(line);
  return holder;
}

}  // namespace norvo::app_kit

#include "moc_components.cpp"
