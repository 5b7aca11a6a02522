/*
 * Shows the notices as a list in a popup that a bell button opens. The button and the list each
 * subscribe to the same notices: a change makes the button update its name and badge, and makes
 * the list throw its rows away and build new ones. Clicking a row goes to the notice and then
 * calls the list's close callback, which hides the popup. The popup is built on the first opening
 * and kept, so the list goes on following the notices while hidden.
 */
#include "app/notices/notices_views.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "app/kit/appearance.h"
#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "app/kit/plain_label.h"
#include "app/notices/notice_symbols.h"
#include "kit/palette.h"

namespace norvo::app_notices {
namespace {

using attention::Notice;

// The interface kit's colours as the notices views name them.
const kit::AdaptiveColour& noticesPanel() { return kit::palette().panelBackground; }
const kit::AdaptiveColour& noticesLine() { return kit::palette().separator; }
const kit::AdaptiveColour& noticesMuted() { return kit::palette().mutedText; }
const kit::AdaptiveColour& noticesFaint() { return kit::palette().tertiaryText; }
const kit::AdaptiveColour& noticesWaiting() { return kit::palette().warning; }


// The holder takes the full width and its left margin moves the line in, so a rule can start at an
// inset inside a column without margins.
QWidget* noticesRule(QWidget* parent, int inset) {
  auto* holder = new QWidget(parent);
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(inset, 0, 0, 0);
  auto* line = new QWidget(holder);
  line->setFixedHeight(1);
  // A plain widget paints no background of its own; without this the tint would not show.
  line->setAutoFillBackground(true);
  app_kit::tint(line, QPalette::Window, noticesLine());
  row->addWidget(line);
  holder->setFixedHeight(1);
  return holder;
}

// A notice's title on one line, cut with an ellipsis where the row ends.
class NoticeTitle : public QLabel {
 public:
  NoticeTitle(const QString& text, bool read, QWidget* parent) : QLabel(parent), full_(text) {
    setFont(app_kit::kitFont(13, read ? QFont::Normal : QFont::DemiBold));
    // Titles are shown as written; with automatic detection, one that looks like markup would be
    // rendered as rich text.
    setTextFormat(Qt::PlainText);
    // The label's wish for width is ignored, so a long title cannot widen the row, and replacing
    // the text with a cut one does not feed back into the layout.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setText(full_);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    // Always cut from the full text, so a title that was shortened comes back when the row widens.
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
  }

 private:
  QString full_;
};

// The kind's icon: the symbol on a faint disc of its colour.
class NoticeIcon : public QWidget {
 public:
  NoticeIcon(const Notice& notice, QWidget* parent) : QWidget(parent), notice_(notice) { setFixedSize(26, 26); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor colour = app_kit::resolved(kindColour(notice_));
    QColor disc = colour;
    // The disc is the same colour at 16% opacity, so it follows the kind and the appearance.
    disc.setAlphaF(0.16);
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(QRectF(rect()));
    // 7 + 12 + 7 fills the 26 of the widget, which centres the symbol. Both colours are the same
    // because the kinds' symbols use just the first.
    drawNoticeSymbol(p, QRectF(7, 7, 12, 12), kindSymbol(notice_.kind), colour, colour);
  }

 private:
  Notice notice_;
};

// The unread mark. The widget is taller than its dot, and the dot sits 6 down, because the row
// aligns it to the top and it has to come level with the title.
class NoticeDot : public QWidget {
 public:
  explicit NoticeDot(QWidget* parent) : QWidget(parent) { setFixedSize(7, 13); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(app_kit::resolved(kit::palette().accent));
    p.drawEllipse(QRectF(0, 6, 7, 7));
  }
};

// A row's button: plain, its label the row.
class NoticeRowButton : public QAbstractButton {
 public:
  // The row is a child laid over the whole button. A click counts for the button only while the
  // widgets inside leave mouse presses unhandled, so an interactive child would take clicks away
  // from it.
  NoticeRowButton(const Notice& notice, QWidget* parent) : QAbstractButton(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new NoticeRow(notice, this));
    setAccessibleName(QString::fromStdString(notice.title));
    setObjectName(QStringLiteral("notices.row.%1").arg(notice.id));
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  // The base class leaves painting abstract, so an override is required; the empty one lets the
  // row inside be all that shows.
  void paintEvent(QPaintEvent*) override {}
};

}  // namespace

// A wait that has passed loses its warning colour and goes muted. The return after the switch
// covers a value outside the enum, while the missing default lets a compiler point out a new kind
// that has no case.
kit::AdaptiveColour kindColour(const Notice& notice) {
  switch (notice.kind) {
    case Notice::Kind::waiting:
      return notice.passed ? noticesMuted() : noticesWaiting();
    case Notice::Kind::failed:
    case Notice::Kind::connection:
      return kit::palette().danger;
    case Notice::Kind::message:
    case Notice::Kind::finished:
    case Notice::Kind::trigger:
      return kit::palette().success;
  }
  return kit::palette().success;
}

// Each text must be a name drawNoticeSymbol() knows; with any other, the icon would be an empty
// disc.
const char* kindSymbol(Notice::Kind kind) {
  switch (kind) {
    case Notice::Kind::message: return "text.bubble";
    case Notice::Kind::waiting: return "hand.raised";
    case Notice::Kind::finished: return "checkmark";
    case Notice::Kind::failed: return "xmark";
    case Notice::Kind::trigger: return "bolt";
    case Notice::Kind::connection: return "bolt.horizontal";
  }
  return "text.bubble";
}

// 99 is shown as it is, 100 and above as "99+", which keeps the badge narrow.
QString badgeText(std::size_t unread) { return unread >= 100 ? QStringLiteral("99+") : QString::number(unread); }

// The spoken count is not capped: 150 unread is read as 150, though the badge says "99+".
QString bellLabel(std::size_t unread) {
  if (unread == 0) return QStringLiteral("Notifications");
  return QStringLiteral("Notifications, %1 unread").arg(unread);
}

// ---- NoticeRow

NoticeRow::NoticeRow(const Notice& notice, QWidget* parent) : QWidget(parent), notice_(notice) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 10, 14, 10);
  row->setSpacing(12);
  row->addWidget(new NoticeIcon(notice, this), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  auto* first = new QHBoxLayout();
  first->setSpacing(6);
  auto* title = new NoticeTitle(QString::fromStdString(notice.title), notice.read, this);
  first->addWidget(title, 1, Qt::AlignBaseline);
  // Worked out once, when the row is made, so the time shown moves on only when the list is
  // rebuilt.
  auto* time = app_kit::plainLabel(QString::fromStdString(attention::relativeTime(notice.at, attention::Clock::now())),
                                   11, noticesFaint(), this);
  // Keeps its own width, so the title is what gives way on a narrow row.
  time->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  first->addWidget(time, 0, Qt::AlignBaseline);
  texts->addLayout(first);
  if (!notice.body.empty()) {
    auto* body = app_kit::plainLabel(QString::fromStdString(notice.body), 12, noticesMuted(), this);
    body->setWordWrap(true);
    // Measured at the room the row leaves its texts (the list's width less
    // the paddings, icon, dot and a scroll bar), at most four lines.
    const QFontMetrics metrics(body->font());
    // The parts taken off are both paddings (28), the icon (26), two gaps of 12, the dot (7) and a
    // scroll bar (14), 99 in all. A change to the margins or spacing above has to be made here
    // too, or the wrapped height no longer fits.
    const int room = NoticesList::kWidth - 28 - 26 - 12 - 12 - 7 - 14;
    const int wrapped = metrics.boundingRect(QRect(0, 0, room, 10000), Qt::TextWordWrap, body->text()).height();
    // With a line spacing of 15, two lines take 30, while six lines measure 90 and are held to 60.
    body->setFixedHeight(std::min(wrapped, metrics.lineSpacing() * 4));
    texts->addWidget(body);
  }
  if (auto line = attention::detailLine(notice)) {
    detail_ = app_kit::plainLabel(QString::fromStdString(*line), 11, noticesFaint(), this);
    texts->addWidget(detail_);
  }
  row->addLayout(texts, 1);
  if (!notice.read) row->addWidget(new NoticeDot(this), 0, Qt::AlignTop);
  else row->addSpacing(7);
  // The effect fades the whole row at once, icon and texts together.
  if (notice.passed) {
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(opacity());
    setGraphicsEffect(effect);
  }
}

// ---- NoticesList

NoticesList::NoticesList(attention::Attention& attention, std::function<void()> close, QWidget* parent)
    : QWidget(parent), attention_(attention), close_(std::move(close)) {
  setObjectName("notices");
  setAccessibleName("notices");
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QHBoxLayout();
  header->setContentsMargins(14, 11, 14, 11);
  header->addWidget(app_kit::plainLabel("Notifications", 14, kit::palette().primaryText, this, QFont::DemiBold));
  header->addStretch(1);
  auto headerButton = [this](const char* text) {
    auto* b = new QPushButton(text, this);
    b->setFlat(true);
    b->setFont(app_kit::kitFont(12, QFont::Medium));
    b->setCursor(Qt::PointingHandCursor);
    return b;
  };
  markAll_ = headerButton("Mark All Read");
  clear_ = headerButton("Clear");
  header->addWidget(markAll_);
  header->addWidget(clear_);
  column->addLayout(header);
  column->addWidget(noticesRule(this, 0));
  // A style sheet holds fixed colour texts, which do not follow the appearance, so it is written
  // again at each change.
  connect(&app_kit::Appearance::instance(), &app_kit::Appearance::changed, this, [this] { styleHeader(); });
  styleHeader();
  // The buttons act on the notices alone; the list catches up through the subscription below.
  connect(markAll_, &QPushButton::clicked, this, [this] { attention_.notices().markAllRead(); });
  connect(clear_, &QPushButton::clicked, this, [this] { attention_.notices().clear(); });

  area_ = new QScrollArea(this);
  area_->setFrameShape(QFrame::NoFrame);
  // Lets the rows take the width of the viewport, which the wrapping of the bodies depends on.
  area_->setWidgetResizable(true);
  area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  rowsBox_ = new QWidget(area_);
  rowsColumn_ = new QVBoxLayout(rowsBox_);
  rowsColumn_->setContentsMargins(0, 0, 0, 0);
  rowsColumn_->setSpacing(0);
  app_kit::showThrough(area_, rowsBox_);
  column->addWidget(area_);

  empty_ = new QWidget(this);
  auto* emptyColumn = new QVBoxLayout(empty_);
  emptyColumn->setContentsMargins(24, 24, 24, 24);
  emptyColumn->setSpacing(6);
  class EmptyBell : public QWidget {
   public:
    explicit EmptyBell(QWidget* parent) : QWidget(parent) { setFixedSize(26, 26); }
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      const QColor faint = app_kit::resolved(noticesFaint());
      drawNoticeSymbol(p, QRectF(2, 2, 22, 22), "bell", faint, faint);
    }
  };
  emptyColumn->addWidget(new EmptyBell(empty_), 0, Qt::AlignHCenter);
  emptyColumn->addWidget(app_kit::plainLabel("Nothing new", 13, kit::palette().primaryText, empty_, QFont::Medium), 0,
                         Qt::AlignHCenter);
  auto* words = app_kit::plainLabel(
      "A shell waiting for you, a long command's end, a trigger's match or a connection that ended shows here when "
      "it happens out of view.",
      11.5, noticesMuted(), empty_);
  words->setWordWrap(true);
  words->setAlignment(Qt::AlignHCenter);
  emptyColumn->addWidget(words);
  column->addWidget(empty_);

  // Comes after the area, the rows' column and the empty view exist, since rebuild() uses them
  // all. The direct call that follows fills the list for the first time.
  watch_ = attention_.notices().subscribe([this] { rebuild(); });
  rebuild();
}

// Accent while the buttons act, faint while they are disabled.
void NoticesList::styleHeader() {
  // The names carry alpha, because the plain form would turn a translucent colour opaque.
  const QString sheet = QStringLiteral("QPushButton { border: none; padding: 0 4px; color: %1; }"
                                       " QPushButton:disabled { color: %2; }")
                            .arg(app_kit::resolved(kit::palette().accent).name(QColor::HexArgb),
                                 app_kit::resolved(noticesFaint()).name(QColor::HexArgb));
  markAll_->setStyleSheet(sheet);
  clear_->setStyleSheet(sheet);
}

// The rules between the rows fail the cast and are left out, so the result is just the buttons,
// from top to bottom.
std::vector<QAbstractButton*> NoticesList::rows() const {
  std::vector<QAbstractButton*> out;
  for (int i = 0; i < rowsColumn_->count(); ++i)
    if (auto* b = qobject_cast<QAbstractButton*>(rowsColumn_->itemAt(i)->widget())) out.push_back(b);
  return out;
}

void NoticesList::rebuild() {
  while (QLayoutItem* item = rowsColumn_->takeAt(0)) {
    // Deleted later, not at once: if goTo() changes the notices, this runs while a row is still
    // delivering its click, and deleting it here would destroy the sender under its own signal.
    // Taking an item out of the layout frees neither it nor its widget, so both are dealt with
    // here.
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  const auto& notices = attention_.notices();
  for (const Notice& notice : notices.items()) {
    auto* button = new NoticeRowButton(notice, rowsBox_);
    // The notice is captured by value, so the click still has it after the stored notices have
    // changed.
    connect(button, &QAbstractButton::clicked, this, [this, notice] {
      attention_.goTo(notice);
      if (close_) close_();
    });
    rowsColumn_->addWidget(button);
    QWidget* rule = noticesRule(rowsBox_, 48);
    rowsColumn_->addWidget(rule);
    // Shown now, so the rows' measure below counts them.
    button->show();
    rule->show();
  }
  // Marking as read needs something unread; clearing needs any notice at all, read ones included.
  markAll_->setEnabled(notices.unreadCount() > 0);
  clear_->setEnabled(!notices.items().empty());
  const bool any = !notices.items().empty();
  area_->setVisible(any);
  empty_->setVisible(!any);
  // The area grows with its rows up to the most, and scrolls beyond.
  // Wrapped bodies are measured at the list's width.
  const int rowsHeight = rowsColumn_->hasHeightForWidth() ? rowsColumn_->totalHeightForWidth(kWidth)
                                                          : rowsColumn_->sizeHint().height();
  // Heights between the two limits are used as they are. The least must not exceed the most, which
  // std::clamp requires.
  area_->setFixedHeight(std::clamp(rowsHeight, kLeastRows, kMostRows));
  adjustSize();
  // Resizes the window around the list only when that is a popup; a list placed in an ordinary
  // window must not change that window's size. Without this, the popup would keep its old height
  // when rows come or go while it is open.
  if (QWidget* w = window(); w != this && w->windowFlags().testFlag(Qt::Popup)) w->adjustSize();
}

void NoticesList::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The kept shells of the hosts are listed again, so waits that ended elsewhere pass.
  attention_.refreshShells();
}

void NoticesList::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Fills the list itself, because the popup behind it is painted in the line colour and would
  // otherwise show through everywhere, not just as a hairline.
  p.fillRect(rect(), app_kit::resolved(noticesPanel()));
}

// ---- NoticesButton

NoticesButton::NoticesButton(attention::Attention& attention, double size, double textSize, QWidget* parent)
    : QAbstractButton(parent), attention_(attention), size_(size), textSize_(textSize) {
  setObjectName("tab.notices");
  setToolTip("Notifications");
  setCursor(Qt::PointingHandCursor);
  // Clicking the bell leaves the keyboard focus where it was.
  setFocusPolicy(Qt::NoFocus);
  connect(this, &QAbstractButton::clicked, this, [this] { setOpen(!open()); });
  watch_ = attention_.notices().subscribe([this] { follow(); });
  follow();
}

NoticesButton::~NoticesButton() {
  // The popup has no parent, so nothing else would delete it, and the list inside holds a callback
  // to this button.
  if (popover_) delete popover_.data();
}

void NoticesButton::follow() {
  // The count is painted, not text in a widget, so assistive tools learn of it through the name.
  setAccessibleName(bellLabel(attention_.notices().unreadCount()));
  QWidget::update();
}

// The bell's own area, without the room kept above and after it for the badge. A size of 24 gives
// a frame of 28 by 24.
QRectF NoticesButton::frame() const { return QRectF(0, kBadgeRoomAbove, size_ + 4, size_); }

QSize NoticesButton::sizeHint() const {
  return QSize(static_cast<int>(std::ceil(size_ + 4 + kBadgeRoomAfter)),
               static_cast<int>(std::ceil(size_ + kBadgeRoomAbove)));
}

// Muted with nothing unread; otherwise an urgent notice turns the badge dot to the warning colour,
// matching badgeColour().
QColor NoticesButton::firstColour() const {
  const auto& n = attention_.notices();
  if (n.unreadCount() == 0) return app_kit::resolved(noticesMuted());
  return app_kit::resolved(n.hasUrgent() ? noticesWaiting() : kit::palette().accent);
}

// No value means no badge, and paintEvent() stops after the bell.
std::optional<QColor> NoticesButton::badgeColour() const {
  const auto& n = attention_.notices();
  if (n.unreadCount() == 0) return std::nullopt;
  return app_kit::resolved(n.hasUrgent() ? noticesWaiting() : kit::palette().accent);
}

void NoticesButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const std::size_t unread = attention_.notices().unreadCount();
  const double symbol = textSize_ + 2;
  const QRectF frame = this->frame();
  const QRectF box(frame.center().x() - symbol / 2, frame.center().y() - symbol / 2, symbol, symbol);
  drawNoticeSymbol(p, box, unread == 0 ? "bell" : "bell.badge", firstColour(), app_kit::resolved(noticesMuted()));
  const auto fill = badgeColour();
  if (!fill) return;
  QFont font = app_kit::kitFont(9.5, QFont::Bold);
  // Qt 6.4 cannot ask for tabular figures; the kit's face has equal-width digits.
  p.setFont(font);
  const QString text = badgeText(unread);
  const QFontMetricsF metrics(font);
  // Text 6 wide would give 14 and is raised to 15; text 20 wide gives 28. When width and height
  // are both 15, the corner radius of half the height makes the badge a circle, and wider ones a
  // pill.
  const double w = std::max(15.0, metrics.horizontalAdvance(text) + 8);
  const double h = std::max(15.0, metrics.height());
  // Over the frame's top trailing corner, 2 right and 1 up.
  const QRectF badge(frame.right() - w / 2 + 2, frame.top() - h / 2 - 1, w, h);
  p.setPen(Qt::NoPen);
  p.setBrush(*fill);
  p.drawRoundedRect(badge, h / 2, h / 2);
  p.setPen(app_kit::resolved(kit::palette().onAccent));
  p.drawText(badge, Qt::AlignCenter, text);
}

// Null until the bell has been opened for the first time.
NoticesList* NoticesButton::list() const { return popover_ ? popover_->findChild<NoticesList*>() : nullptr; }

void NoticesButton::setOpen(bool open) {
  if (!open) {
    if (popover_) popover_->hide();
    return;
  }
  if (!popover_) {
    // A popup of its own window: a click elsewhere dismisses it.
    popover_ = new QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    // A click elsewhere closes the popup without going through setOpen(); it must survive that to
    // be shown again.
    popover_->setAttribute(Qt::WA_DeleteOnClose, false);
    // A hairline of the line colour around the list sets it off the window.
    popover_->setAutoFillBackground(true);
    app_kit::tint(popover_, QPalette::Window, noticesLine());
    auto* column = new QVBoxLayout(popover_);
    column->setContentsMargins(1, 1, 1, 1);
    column->addWidget(new NoticesList(attention_, [this] { setOpen(false); }, popover_));
  }
  // Sized before it is placed, since centring and the limit at the screen's edge both use its
  // width.
  popover_->adjustSize();
  // Below the button, centred on it.
  const QPoint below = mapToGlobal(frame().toRect().bottomLeft() + QPoint(frame().toRect().width() / 2, 0));
  // With the bell's centre at 500, a popup 360 wide starts at 320, and 4 below the frame.
  QPoint at(below.x() - popover_->width() / 2, below.y() + 4);
  // Kept on the screen: a bell near the screen's edge opens it inward.
  if (const QScreen* screen = this->screen()) {
    const QRect room = screen->availableGeometry();
    // The inner max covers a popup wider than the screen: the upper bound would fall below the
    // lower one, which std::clamp does not allow, so the popup then starts at the left edge.
    at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - popover_->width())));
  }
  popover_->move(at);
  popover_->show();
}

}  // namespace norvo::app_notices

#include "moc_notices_views.cpp"
