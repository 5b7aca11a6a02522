/*
 * Builds a card from its content and sees to it that the dialog ends once. The constructor lays
 * everything out in build() and then freezes the height. Button clicks lead to choose(), keys pass
 * through keyPressEvent() to choose() or escape(), and hiding or destroying the card leads to
 * goneOffScreen(). These three share ended_: each returns if it is set and sets it before calling
 * out, so the first to arrive decides the answer and a callback that hides the card cannot cause a
 * second one. The entry and check box pointers stay null when the content has neither.
 */
#include "app/kit/dialog_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTextDocument>
#include <QTextEdit>
#include <cmath>
#include <QVBoxLayout>

#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "app/kit/plain_label.h"
#include "app/kit/tiles.h"
#include "kit/palette.h"

namespace norvo::app_kit {
namespace {

using Action = kit::DialogContent::Action;
using Tone = kit::DialogContent::Tone;

constexpr int kIconSide = 44;
constexpr double kIconRadius = 12;
constexpr double kWellRadius = 10;
constexpr int kWellInset = 12;
constexpr int kEntryHeight = 42;
// Fixed, so that the values of all detail rows start at the same distance from the left.
constexpr int kDetailKeyWidth = 88;

QString qText(const std::string& text) { return QString::fromStdString(text); }

// The dialog's texts wrap at its width.
QLabel* wrapped(QLabel* label) {
  // Word wrap also makes the label's height depend on its width, which the constructor counts on
  // when it measures the card.
  label->setWordWrap(true);
  return label;
}

// A glyph on a rounded square in the colours of its tone.
class GlyphIcon : public QWidget {
 public:
  GlyphIcon(QString glyph, Tone tone, QWidget* parent) : QWidget(parent), glyph_(std::move(glyph)), tone_(tone) {
    setFixedSize(kIconSide, kIconSide);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const kit::Palette& p = kit::palette();
    // The colours are picked and resolved on each paint and not stored, so a repaint follows the
    // palette of the moment.
    const auto [fill, ink] = [&]() -> std::pair<kit::AdaptiveColour, kit::AdaptiveColour> {
      switch (tone_) {
        case Tone::kNeutral: return {p.well, p.secondaryText};
        case Tone::kTint: return {p.accentTint, p.accent};
        case Tone::kError: return {p.dangerTint, p.danger};
      }
      // Reached only by a value outside the enumerators; it falls back to the neutral colours.
      return {p.well, p.secondaryText};
    }();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedSquare(QRectF(rect()), kIconRadius), resolved(fill));
    painter.setFont(kitFont(18, QFont::Bold, true));
    painter.setPen(resolved(ink));
    painter.drawText(rect(), Qt::AlignCenter, glyph_);
  }

 private:
  QString glyph_;
  Tone tone_;
};

// A sunken box: quotes, details and the entry sit on it. The entry's box is
// outlined in the accent colour while the entry has the keyboard.
class Well : public QWidget {
 public:
  explicit Well(QWidget* parent) : QWidget(parent) {}
  void watchFocusOf(QWidget* entry) {
    // Stays null for wells around quotes and details, which therefore never draw the outline.
    focusOf_ = entry;
    entry->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The focus events belong to the entry, but the outline is drawn here, hence the filter.
    // update() merely schedules a paint, so hasFocus() is read once the focus change is complete.
    // Returning false leaves the event to the entry.
    if (watched == focusOf_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
    return false;
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedSquare(QRectF(rect()), kWellRadius), resolved(kit::palette().well));
    if (focusOf_ != nullptr && focusOf_->hasFocus()) {
      painter.setPen(QPen(resolved(kit::palette().accent), 1.5));
      // A pen 1.5 wide reaches 0.75 to each side of its path, so the path is moved in by 0.75 to
      // keep the whole stroke inside the widget. The radius shrinks by the same amount, from 10 to
      // 9.25, to keep the corners parallel to the fill.
      painter.drawPath(roundedSquare(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), kWellRadius - 0.75));
    }
  }

 private:
  QWidget* focusOf_ = nullptr;
};

// Selectable text that wraps anywhere when a word is longer than the line
// (fingerprints, paths, commands), as tall as its text at the given width.
class WrappingText : public QTextEdit {
 public:
  WrappingText(const QString& text, const QFont& font, const kit::AdaptiveColour& colour, QWidget* parent)
      : QTextEdit(parent) {
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // The widget is made as tall as its text, so there is nothing to scroll, and a bar would take
    // width from the lines.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A click gives it the keyboard, so Ctrl+C copies what was selected (a
    // code to type on another device, a fingerprint); Tab still goes from
    // button to button, and Return and Escape reach the dialog.
    setFocusPolicy(Qt::ClickFocus);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    // The viewport and the style sheet below both leave the background unpainted, so the well
    // shows through.
    viewport()->setAutoFillBackground(false);
    setStyleSheet("QTextEdit { background: transparent; }");
    // The document's own margin would add to the inset of the well and to the measured height.
    document()->setDocumentMargin(0);
    setFont(font);
    setPlainText(text);
    tint(this, QPalette::Text, colour);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  bool hasHeightForWidth() const override { return true; }
  // Measures on a copy, because setting a text width on the live document would lay out the
  // visible text anew while a layout is only asking. The result is rounded up, so 30.2 becomes 31
  // and the last line is not cut. The copy has no parent and must be deleted here.
  int heightForWidth(int width) const override {
    QTextDocument* doc = document()->clone();
    doc->setTextWidth(width);
    const int height = static_cast<int>(std::ceil(doc->size().height()));
    delete doc;
    return height;
  }
  // The 200 is only a nominal width; in the card the layout asks heightForWidth() with the real
  // one.
  QSize sizeHint() const override { return QSize(200, heightForWidth(200)); }
  QSize minimumSizeHint() const override { return QSize(40, QFontMetrics(font()).height()); }

};

NVButtonStyle::Look buttonLook(Action::Kind kind) {
  const kit::Palette& p = kit::palette();
  switch (kind) {
    case Action::Kind::kPrimary: return {p.onAccent, p.accent, true};
    case Action::Kind::kSecondary: return {p.primaryText, p.well, false};
    // The text is the same white in both variants of the colour, unlike the other looks, which
    // take theirs from the palette.
    case Action::Kind::kDestructiveFill: return {kit::adaptiveColour(0xFFFFFF, 0xFFFFFF), p.danger, true};
    case Action::Kind::kDestructiveText: return {p.danger, p.well, false};
  }
  return {p.primaryText, p.well, false};
}

// Names, codes and passwords must arrive as typed, so prediction and automatic capitals are off in
// every case. A one-time code merely prefers digits, so letters can still be entered.
Qt::InputMethodHints autofillHints(const kit::DialogContent::Field& field) {
  const Qt::InputMethodHints plain = Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;
  switch (field.autofill()) {
    case kit::DialogContent::Field::Content::kText: return plain;
    case kit::DialogContent::Field::Content::kPassword: return plain | Qt::ImhSensitiveData | Qt::ImhHiddenText;
    case kit::DialogContent::Field::Content::kOneTimeCode: return plain | Qt::ImhSensitiveData | Qt::ImhPreferNumbers;
  }
  return plain;
}

}  // namespace

NVDialog::NVDialog(kit::DialogContent content, std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), content_(std::move(content)), dismiss_(std::move(dismiss)) {
  setObjectName("dialog.card");
  // Reads the member, since the parameter has been moved from by now.
  setAccessibleName(qText(content_.title));
  setFixedWidth(kWidth);
  // Lets the card itself hold the keyboard, so Return and Escape work when there is no entry.
  setFocusPolicy(Qt::StrongFocus);
  build();
  // The width is fixed, so the height that wrapped text needs is known now;
  // fixing it keeps any host, a window sized by hints included, from clipping.
  ensurePolished();
  // Polishing comes first because the style may still change fonts and margins that this
  // measurement uses. Anything that changes the texts after this point would have to set the
  // height again.
  setFixedHeight(layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(kWidth) : sizeHint().height());
}

// Covers a card destroyed while still on screen and unanswered. The members are alive in the
// destructor's body, so the cancel can still be called from here.
NVDialog::~NVDialog() { goneOffScreen(); }

// Runs once, from the constructor. Parts are added to the stack in the order they appear from top
// to bottom, and an empty or unset part adds no widget, so it leaves no gap.
void NVDialog::build() {
  const kit::Palette& p = kit::palette();
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(24, 22, 24, 20);
  stack->setSpacing(16);

  auto* header = new QHBoxLayout();
  header->setSpacing(14);
  QWidget* icon = nullptr;
  if (const auto* look = std::get_if<kit::TileLook>(&content_.icon)) {
    icon = new HostTile(*look, kIconSide, kIconRadius, false, this);
  } else {
    // Reached when the icon is not a tile. std::get throws if the variant holds anything but a
    // glyph, so a new kind of icon needs its own branch here.
    const auto& glyph = std::get<kit::DialogContent::Glyph>(content_.icon);
    icon = new GlyphIcon(qText(glyph.text), glyph.tone, this);
  }
  icon->setObjectName("dialog.icon");
  header->addWidget(icon, 0, Qt::AlignVCenter);
  auto* titles = new QVBoxLayout();
  titles->setSpacing(3);
  auto* title = wrapped(plainLabel(qText(content_.title), 18, p.primaryText, this, QFont::Bold));
  title->setObjectName("dialog.title");
  titles->addWidget(title);
  if (!content_.kicker.empty()) titles->addWidget(wrapped(plainLabel(qText(content_.kicker), 12.5, p.secondaryText, this)));
  header->addLayout(titles, 1);
  stack->addLayout(header);

  for (const std::string& paragraph : content_.paragraphs) {
    auto* text = wrapped(plainLabel(QString(), 14, p.secondaryText, this));
    // Four points between lines: rich text is the only way a label spaces them.
    text->setTextFormat(Qt::RichText);
    // Escaping comes before the line breaks are put in; the other way round the break tags would
    // be escaped too and shown as text. Markup in a paragraph is thereby shown literally.
    text->setText("<div style=\"line-height:128%\">" + qText(paragraph).toHtmlEscaped().replace('\n', "<br>") + "</div>");
    stack->addWidget(text);
  }

  if (!content_.quote.empty()) {
    auto* well = new Well(this);
    auto* inside = new QVBoxLayout(well);
    inside->setContentsMargins(kWellInset, kWellInset, kWellInset, kWellInset);
    auto* quote = new WrappingText(qText(content_.quote), kitFont(13, QFont::Normal, true), p.primaryText, well);
    quote->setObjectName("dialog.quote");
    inside->addWidget(quote);
    stack->addWidget(well);
  }

  if (!content_.details.empty()) {
    auto* well = new Well(this);
    auto* rows = new QVBoxLayout(well);
    rows->setContentsMargins(kWellInset, kWellInset, kWellInset, kWellInset);
    rows->setSpacing(8);
    for (const auto& detail : content_.details) {
      auto* row = new QHBoxLayout();
      row->setSpacing(10);
      auto* key = wrapped(plainLabel(qText(detail.key), 12.5, p.secondaryText, well));
      key->setFixedWidth(kDetailKeyWidth);
      auto* value =
          new WrappingText(qText(detail.value), kitFont(12, QFont::Normal, true), detail.red ? p.danger : p.primaryText, well);
      // Both cells are aligned to the top, so the key stays beside the first line of a value that
      // wraps.
      row->addWidget(key, 0, Qt::AlignTop);
      row->addWidget(value, 1, Qt::AlignTop);
      rows->addLayout(row);
    }
    stack->addWidget(well);
  }

  if (content_.field) {
    const auto& field = *content_.field;
    auto* block = new QVBoxLayout();
    block->setSpacing(6);
    block->addWidget(wrapped(plainLabel(qText(field.label), 12.5, p.secondaryText, this)));
    auto* box = new Well(this);
    box->setFixedHeight(kEntryHeight);
    auto* inside = new QHBoxLayout(box);
    inside->setContentsMargins(kWellInset, 0, kWellInset, 0);
    entry_ = new QLineEdit(box);
    entry_->setObjectName("dialog.field");
    entry_->setFrame(false);
    entry_->setStyleSheet("QLineEdit { background: transparent; }");
    entry_->setEchoMode(field.secure ? QLineEdit::Password : QLineEdit::Normal);
    entry_->setFont(field.mono ? kitFont(14, QFont::Normal, true) : kitFont(15));
    entry_->setPlaceholderText(qText(field.prompt));
    entry_->setText(qText(field.initial));
    // Replaces the hints that setEchoMode() sets for a password, so the hint for hidden text has
    // to come from autofillHints().
    entry_->setInputMethodHints(autofillHints(field));
    tint(entry_, QPalette::Text, p.primaryText);
    tint(entry_, QPalette::PlaceholderText, p.tertiaryText);
    inside->addWidget(entry_);
    box->watchFocusOf(entry_);
    block->addWidget(box);
    stack->addLayout(block);
  }

  if (content_.check) {
    check_ = new QCheckBox(qText(content_.check->label), this);
    check_->setObjectName("dialog.check");
    check_->setFont(kitFont(13.5));
    tint(check_, QPalette::WindowText, p.primaryText);
    // The lambda keeps its own copy of this pointer. Each toggle is written straight to the box
    // shared with the asker, so its state is up to date before any action runs.
    auto box = content_.check->box;
    connect(check_, &QCheckBox::toggled, this, [box](bool on) { box->on = on; });
    stack->addWidget(check_);
  }

  if (!content_.actions.empty()) {
    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    row->addStretch(1);
    for (std::size_t i = 0; i < content_.actions.size(); ++i) {
      const Action& action = content_.actions[i];
      auto* button = new QPushButton(qText(action.title), this);
      button->setObjectName("dialog.button." + qText(action.title));
      // With either of these on, Return on a focused button could press that button. Switched off,
      // the key goes on to the card, which picks the last action whichever button has the focus.
      button->setAutoDefault(false);
      button->setDefault(false);
      NVButtonStyle::apply(button, buttonLook(action.kind), 32);
      // Captures the index, which matches both the content's actions and buttons_, and leaves it
      // to choose() to check it and look up the action.
      connect(button, &QPushButton::clicked, this, [this, i] { choose(i); });
      row->addWidget(button);
      buttons_.push_back(button);
    }
    stack->addLayout(row);
  }

  if (!content_.foot.empty()) {
    auto* foot = wrapped(plainLabel(qText(content_.foot), 12, p.tertiaryText, this));
    foot->setAlignment(Qt::AlignHCenter);
    stack->addWidget(foot);
  }
}

void NVDialog::choose(std::size_t action) {
  if (ended_ || action >= content_.actions.size()) return;
  // Set before anything is called: dismiss_ may hide the card, and goneOffScreen() would then
  // cancel a dialog that has just been answered.
  answered_ = ended_ = true;
  // The text and the callback are copied to locals now, because dismiss_ may take the card away;
  // after it, only these copies are used.
  const std::string text = entry_ != nullptr ? entry_->text().toStdString() : std::string();
  const auto run = content_.actions[action].run;
  // Dismissed first, so that a run handing over a new dialog gets it shown.
  if (dismiss_) dismiss_();
  if (run) run(text);
}

// Works like choose() but in the opposite order: cancel runs first and the dismissal follows.
void NVDialog::escape() {
  if (ended_) return;
  answered_ = ended_ = true;
  const auto cancel = content_.cancel;
  if (cancel) cancel();
  if (dismiss_) dismiss_();
}

// Leaves answered_ false, which tells a card that just went away from one the user answered.
// dismiss_ is not called, since the card is already going.
void NVDialog::goneOffScreen() {
  if (ended_) return;
  ended_ = true;
  if (content_.cancel) content_.cancel();
}

void NVDialog::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape: escape(); break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // The last action is the one Return stands for: with Cancel and Rename that is index 1. The
      // check for an empty list comes first because 0 - 1 would wrap round to a huge index.
      if (!content_.actions.empty()) choose(content_.actions.size() - 1);
      break;
    // Leaves before the accept below, so keys the card has no use for can travel on to its parent.
    // Return is accepted even when there is no action.
    default: QWidget::keyPressEvent(event); return;
  }
  event->accept();
}

void NVDialog::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (entry_ == nullptr) return;
  entry_->setFocus(Qt::OtherFocusReason);
  // The entry exists only when the content has a field, so the check above covers this
  // dereference.
  const auto& field = *content_.field;
  // The count is in bytes, but a line edit selects in UTF-16 units, so the prefix is converted and
  // measured: 8 bytes of "résumé.txt" give 6. A count equal to or beyond the text's size selects
  // all of it. This happens on every show, so a card shown again has its text selected anew.
  if (field.selected && *field.selected < field.initial.size())
    entry_->setSelection(0, static_cast<int>(qText(field.initial.substr(0, *field.selected)).size()));
  else
    entry_->selectAll();
}

void NVDialog::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A window being minimised hides spontaneously; only a real close ends the dialog.
  if (!event->spontaneous()) goneOffScreen();
}

void NVDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), resolved(kit::palette().sheetBackground));
}

}  // namespace norvo::app_kit

#include "moc_dialog_view.cpp"
