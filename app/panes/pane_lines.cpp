/*
 * Builds the thin strips a terminal pane shows around its content: a state message with action
 * buttons, a status row, a list of file transfers and a prompt about a command typed with the
 * Korean input on. Each strip derives from PaneLine, which paints the fill and a top rule, and
 * each fills itself once in its constructor from the handle or state it is given. Wording and
 * choices such as segments, tones and port labels come from the desks functions, so the code here
 * is mostly layout and wiring. Clicks leave either through callbacks handed in by the owner or
 * through weak pointers to the handle and session, which turn a click into a no-op once the target
 * is gone.
 */
#include "app/panes/pane_lines.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "app/kit/tiles.h"
#include "app/panes/pane_text.h"
#include "app/panes/transfer_row.h"
#include "desks/pane_requests.h"
#include "kit/palette.h"

namespace norvo::app_panes {

using app_kit::kitFont;
using app_kit::resolved;
using desks::PaneState;

namespace colours {
// These accessors hand out references obtained through kit::palette(), so a caller that keeps one
// relies on that palette entry staying alive.
const kit::AdaptiveColour& lineBackground() { return kit::palette().barBackground; }
const kit::AdaptiveColour& amber() { return kit::palette().warning; }
const kit::AdaptiveColour& red() { return kit::palette().danger; }
const kit::AdaptiveColour& green() { return kit::palette().success; }
const kit::AdaptiveColour& amberWash() { return kit::palette().waitingFill; }
const kit::AdaptiveColour& redWash() { return kit::palette().dangerTint; }
}  // namespace colours

namespace {

QLabel* label(const QString& text, const QFont& font, const kit::AdaptiveColour& colour, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(font);
  app_kit::tint(l, QPalette::WindowText, colour);
  return l;
}

QLabel* separator(QWidget* parent) {
  return label(QStringLiteral("\u2502"), kitFont(11, QFont::Normal, true), kit::palette().tertiaryText, parent);
}

// The return after the switch covers a tone value outside the four named ones, which then looks
// idle.
const kit::AdaptiveColour& dotColour(desks::DotTone tone) {
  switch (tone) {
    case desks::DotTone::kRed: return colours::red();
    case desks::DotTone::kAmber: return colours::amber();
    case desks::DotTone::kGreen: return colours::green();
    case desks::DotTone::kIdle: return kit::palette().tertiaryText;
  }
  return kit::palette().tertiaryText;
}

}  // namespace

// Uses powers of 1000 and at most one decimal, in the default locale: with English settings
// 1500000 bytes reads "1.5 MB".
std::string byteCount(std::int64_t bytes) {
  return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat).toStdString();
}

// ---- MiddleLabel and PaneLine

MiddleLabel::MiddleLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  // The height is fixed to the hint while the width may shrink, which is what brings the eliding
  // in paintEvent into play.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// A plain QLabel would ask for the width of its whole text and keep the row from narrowing. Asking
// only for one letter either side of an ellipsis lets a layout squeeze long segments.
QSize MiddleLabel::minimumSizeHint() const { return {fontMetrics().horizontalAdvance(QStringLiteral("m…m")), QLabel::minimumSizeHint().height()}; }

// Elides at paint time against the current width, so a resize needs no extra bookkeeping and
// text() still returns the full string. StatusLine::texts() relies on that.
void MiddleLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(QPalette::WindowText));
  p.setFont(font());
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, width());
  p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shown);
}

PaneLine::PaneLine(kit::AdaptiveColour fill, QWidget* parent) : QWidget(parent), fill_(std::move(fill)) {}

// The update() call is needed because the fill is only read in paintEvent; without it the old
// colour would stay until something else caused a repaint.
void PaneLine::setFill(kit::AdaptiveColour fill) {
  fill_ = std::move(fill);
  update();
}

// The fill goes down first and the one-pixel rule is drawn over its top row; swapping the two
// would hide the rule. Both colours are resolved on each paint rather than cached.
void PaneLine::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), resolved(fill_));
  p.fillRect(QRect(0, 0, width(), 1), resolved(kit::palette().separator));
}

// ---- StateLine

namespace {

// Picks the fill for the whole line; a tone outside the enum falls back to the neutral background.
const kit::AdaptiveColour& toneFill(PaneState::Tone tone) {
  switch (tone) {
    case PaneState::Tone::kNeutral: return colours::lineBackground();
    case PaneState::Tone::kWarning: return colours::amberWash();
    case PaneState::Tone::kError: return colours::redWash();
  }
  return colours::lineBackground();
}

}  // namespace

// The base is initialised before state_, so toneFill reads state.tone while the parameter is still
// intact; the move comes after. From there on the body must use state_, not state.
StateLine::StateLine(PaneState state, std::function<void(PaneState::Action)> run, QWidget* parent)
    : PaneLine(toneFill(state.tone), parent), state_(std::move(state)) {
  setObjectName(QStringLiteral("pane.state"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 11, 14, 11);
  row->setSpacing(12);

  // For warning and error the disc takes the same wash as the line itself, and the glyph below
  // carries the stronger colour. Only the neutral tone has a disc fill of its own.
  const kit::AdaptiveColour& disc = state_.tone == PaneState::Tone::kNeutral ? kit::palette().controlFill
                                    : state_.tone == PaneState::Tone::kWarning ? colours::amberWash()
                                                                               : colours::redWash();
  const kit::AdaptiveColour& glyph = state_.tone == PaneState::Tone::kNeutral ? kit::palette().secondaryText
                                     : state_.tone == PaneState::Tone::kWarning ? colours::amber()
                                                                                : colours::red();
  icon_ = label(q(state_.icon), kitFont(12, QFont::Bold), glyph, this);
  icon_->setFixedSize(26, 26);
  icon_->setAlignment(Qt::AlignCenter);
  // The radius is half of the 26-pixel fixed size, which makes the square label a circle; change
  // both together. The style is given as a function so that the colour is resolved anew whenever
  // it runs.
  app_kit::followingStyle(icon_, [&disc] {
    return QStringLiteral("background: %1; border-radius: 13px;").arg(resolved(disc).name(QColor::HexArgb));
  });
  row->addWidget(icon_, 0, Qt::AlignVCenter);

  auto* column = new QVBoxLayout();
  column->setSpacing(2);
  title_ = label(q(state_.title), kitFont(13.5, QFont::DemiBold), kit::palette().primaryText, this);
  title_->setWordWrap(true);
  column->addWidget(title_);
  // An empty detail creates no label at all, so the title is centred alone against the icon and
  // buttons.
  if (!state_.detail.empty()) {
    detail_ = label(q(state_.detail), kitFont(12), kit::palette().secondaryText, this);
    detail_->setWordWrap(true);
    column->addWidget(detail_);
  }
  row->addLayout(column, 1);
  row->addSpacing(8);

  // The position is passed to actionKind along with the action, so reordering state_.actions can
  // change how a button is styled as well as where it sits.
  for (std::size_t i = 0; i < state_.actions.size(); ++i) {
    const PaneState::Action action = state_.actions[i];
    auto* button = new QPushButton(q(desks::actionTitle(action)), this);
    switch (desks::actionKind(action, i)) {
      case desks::ActionKind::kPrimary: app_kit::NVButtonStyle::apply(button, app_kit::NVButtonStyle::Kind::kPrimary, 30); break;
      case desks::ActionKind::kSecondary: app_kit::NVButtonStyle::apply(button, app_kit::NVButtonStyle::Kind::kSecondary, 30); break;
      case desks::ActionKind::kDestructive: app_kit::NVButtonStyle::apply(button, app_kit::NVButtonStyle::Kind::kDestructive, 30); break;
    }
    // Each button holds its own copies of the callback and action, so neither depends on the
    // constructor's locals. An empty callback makes the click do nothing.
    connect(button, &QPushButton::clicked, this, [run, action] {
      if (run) run(action);
    });
    row->addWidget(button, 0, Qt::AlignVCenter);
    buttons_.push_back(button);
  }
}

// ---- StatusLine

StatusLine::StatusLine(const session::TerminalHandle& handle, const std::string& place, const std::string& home,
                       Actions actions, QWidget* parent)
    : PaneLine(colours::lineBackground(), parent), actions_(std::move(actions)), dot_(desks::statusDot(handle)) {
  setObjectName(QStringLiteral("pane.status"));
  setFixedHeight(28);
  const QFont mono = kitFont(11, QFont::Normal, true);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 12, 0);
  row->setSpacing(8);
  row->addWidget(new app_kit::StatusDot(dotColour(dot_), 6, this), 0, Qt::AlignVCenter);

  // Tracks whether anything precedes the next segment, so that separators fall between entries and
  // never before the first. Waiting plus segments A and B gives: waiting │ A │ B.
  bool first = true;
  if (desks::isWaiting(handle.attention())) {
    waiting_ = label(QStringLiteral("waiting"), mono, colours::amber(), this);
    row->addWidget(waiting_);
    items_.push_back(waiting_);
    first = false;
  }
  for (const std::string& segment : desks::statusSegments(handle, place, home)) {
    // The separator must be in items_ before items_.back() is read; the comma operator guarantees
    // that order.
    if (!first) items_.push_back(separator(this)), row->addWidget(items_.back());
    first = false;
    auto* text = new MiddleLabel(q(segment), this);
    text->setFont(mono);
    app_kit::tint(text, QPalette::WindowText, kit::palette().secondaryText);
    items_.push_back(text);
    row->addWidget(text, 1);
  }
  // One separator sets off the whole group of ports; the port buttons have none between them.
  const auto& ports = handle.info().ports();
  if (!ports.empty()) {
    items_.push_back(separator(this));
    row->addWidget(items_.back());
  }
  const bool remote = handle.isRemote();
  for (const auto& port : ports) {
    auto* button = new QToolButton(this);
    button->setText(q(desks::portLabel(port)));
    button->setFont(mono);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(q(desks::portHelp(port, remote)));
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; color: %1; }")
                              .arg(resolved(kit::palette().accent).name(QColor::HexArgb)));
    button->setContextMenuPolicy(Qt::CustomContextMenu);
    // Taken before the push_back calls below, so it is this port's own position. ports_ and
    // portValues_ must grow together, since portMenu looks the port up by this index.
    const std::size_t index = ports_.size();
    // For a remote terminal a click asks the owner to forward the port and stops there. For a
    // local one it opens the port's address, unless that address is empty. A handler that was not
    // supplied is skipped.
    connect(button, &QToolButton::clicked, this, [this, port, remote] {
      if (remote) {
        if (actions_.forward) actions_.forward(port);
        return;
      }
      const std::string address = desks::portAddress(port);
      if (!address.empty() && actions_.open) actions_.open(address);
    });
    // The point arrives in the button's coordinates, hence mapToGlobal before the popup. An empty
    // menu is not shown.
    connect(button, &QWidget::customContextMenuRequested, this, [this, index, button](const QPoint& at) {
      QMenu* menu = portMenu(index);
      if (!menu->isEmpty()) menu->popup(button->mapToGlobal(at));
    });
    ports_.push_back(button);
    portValues_.push_back(port);
    items_.push_back(button);
    row->addWidget(button);
  }
  row->addStretch(0);
  row->addSpacing(8);
  // The size label is kept out of items_, so texts() does not report it.
  size_ = label(QStringLiteral("%1 \u00d7 %2").arg(handle.size().columns).arg(handle.size().rows), mono,
                kit::palette().tertiaryText, this);
  row->addWidget(size_);
}

// Yields an empty menu when there is no openPage handler or the index is out of range. The port is
// copied into the action, so the entry does not refer back into portValues_.
QMenu* StatusLine::portMenu(std::size_t index) {
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  if (actions_.openPage && index < portValues_.size()) {
    const tv1::TerminalPort port = portValues_[index];
    menu->addAction(QStringLiteral("Open Page Beside"), this, [this, port] {
      if (actions_.openPage) actions_.openPage(port);
    });
  }
  return menu;
}

// Lists the row from left to right, separators included, with segments in full even where they are
// painted elided. MiddleLabel entries are caught by the QLabel cast.
QStringList StatusLine::texts() const {
  QStringList out;
  for (QWidget* item : items_) {
    if (auto* l = qobject_cast<QLabel*>(item)) out << l->text();
    else if (auto* b = qobject_cast<QToolButton*>(item)) out << b->text();
  }
  return out;
}

// ---- TransfersLine

TransfersLine::TransfersLine(std::shared_ptr<session::TerminalHandle> handle, session::TerminalSession& session,
                             QWidget* parent)
    : PaneLine(colours::lineBackground(), parent) {
  setObjectName(QStringLiteral("pane.transfers"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  TransferRow::Look look;
  look.failedPrefix = "Failed: ";
  look.buttonColour = kit::palette().secondaryText;
  // byteCount is passed in as the formatter, so sizes in the progress text follow the same locale
  // rules as above.
  look.progress = [](const session::FileTransfer& t) { return desks::progressText(t, byteCount); };
  // The rows hold these callbacks for as long as they live, so weak pointers keep them from
  // prolonging the handle or session. weak_from_this only gives a usable pointer if the session is
  // owned by a shared_ptr; otherwise cancelling does nothing.
  std::weak_ptr<session::TerminalHandle> weakHandle = handle;
  std::weak_ptr<session::TerminalSession> weakSession = session.weak_from_this();
  for (const auto& transfer : handle->transfers()) {
    auto* row = new TransferRow(
        transfer, look,
        [weakSession, transfer] {
          if (auto s = weakSession.lock()) s->cancelTransfer(*transfer);
        },
        [weakHandle, transfer] {
          if (auto h = weakHandle.lock()) desks::dropTransfer(transfer, *h);
        },
        this);
    // Rows are 28 pixels high with no spacing or margins around them, so three transfers make a
    // strip of 84 pixels.
    row->setFixedHeight(28);
    row->row()->setContentsMargins(12, 0, 12, 0);
    const auto& parts = row->parts();
    rows_.push_back(Row{parts.arrow, parts.name, parts.bar, parts.text, parts.button});
    column->addWidget(row);
  }
}

// ---- KoreanLine

KoreanLine::KoreanLine(std::shared_ptr<session::TerminalHandle> handle, session::TerminalSession& session,
                       QWidget* parent)
    : PaneLine(colours::lineBackground(), parent) {
  setObjectName(QStringLiteral("pane.korean"));
  setFixedHeight(30);
  // If nothing is pending, an empty value stands in and the sentence is built with blank commands
  // instead of failing on an empty optional.
  const session::TypedInKorean typed = handle->typedInKorean().value_or(session::TypedInKorean{});
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 12, 0);
  row->setSpacing(10);
  auto* keyboard = label(QStringLiteral("\u2328"), kitFont(12), colours::amber(), this);
  row->addWidget(keyboard);
  const QString mono = kitFont(12, QFont::Normal, true).family();
  const QString primary = resolved(kit::palette().primaryText).name();
  text_ = new QLabel(this);
  text_->setTextFormat(Qt::RichText);
  text_->setFont(kitFont(12));
  app_kit::tint(text_, QPalette::WindowText, kit::palette().secondaryText);
  // The label is rich text, so both commands are escaped; otherwise a typed "<" or "&" would be
  // read as markup. All four values go into one arg() call because chained calls would also
  // substitute a "%3" that occurs inside a command.
  text_->setText(QStringLiteral("<span style=\"font-family:'%1'\">%2</span> was typed with the Korean input on. Run "
                                "<span style=\"font-family:'%1'; color:%3\">%4</span>?")
                     .arg(mono, q(typed.typed).toHtmlEscaped(), primary, q(typed.meant).toHtmlEscaped()));
  row->addWidget(text_, 1);
  row->addSpacing(8);
  run_ = plainButton(QStringLiteral("Run"), kitFont(12, QFont::DemiBold), kit::palette().accent, this);
  run_->setObjectName(QStringLiteral("pane.korean.run"));
  row->addWidget(run_);
  dismiss_ = new QToolButton(this);
  dismiss_->setText(QStringLiteral("\u2715"));
  dismiss_->setAutoRaise(true);
  dismiss_->setAccessibleName(QStringLiteral("Dismiss"));
  app_kit::tint(dismiss_, QPalette::ButtonText, kit::palette().tertiaryText);
  row->addWidget(dismiss_);

  std::weak_ptr<session::TerminalHandle> weakHandle = handle;
  std::weak_ptr<session::TerminalSession> weakSession = session.weak_from_this();
  // Each takes the line away first; the pane rebuilds its lines from there.
  connect(run_, &QPushButton::clicked, this, [weakHandle, weakSession] {
    auto h = weakHandle.lock();
    auto s = weakSession.lock();
    // Nothing is pending any more if the value was cleared in the meantime, and then nothing may
    // be sent.
    if (!h || !h->typedInKorean()) return;
    // The command and id are copied out first, because clearing the value on the handle destroys
    // the string they would otherwise be read from.
    const std::string meant = h->typedInKorean()->meant;
    const std::uint64_t id = h->id();
    h->setTypedInKorean(std::nullopt);
    // With the session gone the prompt is still dismissed, but nothing is written.
    if (!s) return;
    // The command goes first and the carriage return follows as a separate write with a different
    // flag; reversing them would send the return before the text.
    s->write(meant, true, id);
    s->write("\r", false, id);
  });
  connect(dismiss_, &QToolButton::clicked, this, [weakHandle] {
    if (auto h = weakHandle.lock()) h->setTypedInKorean(std::nullopt);
  });
}

}  // namespace norvo::app_panes

#include "moc_pane_lines.cpp"
