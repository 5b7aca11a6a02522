#include "app/hosts/host_card.h"

#include <QApplication>
#include <QDrag>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/hosts/plain_label.h"
#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "app/kit/plain_label.h"
#include "app/kit/tiles.h"
#include "connect/destination_text.h"
#include "kit/palette.h"

namespace norvo::app_hosts {
namespace {

constexpr double kMarkSymbol = 9.5;
constexpr double kMarkEye = 9;
constexpr double kMarkName = 10.5;
constexpr double kLineSize = 11.5;

// A chip of monospaced text outlined in the card border colour.
class TagChip : public QLabel {
 public:
  TagChip(const std::string& text, QWidget* parent) : QLabel(q(text), parent) {
    setFont(app_kit::kitFont(9.5, QFont::Normal, true));
    app_kit::tint(this, QPalette::WindowText, kit::palette().secondaryText);
    setContentsMargins(5, 2, 5, 2);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QLabel::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(app_kit::resolved(kit::palette().cardBorder), 1));
    painter.drawPath(app_kit::roundedSquare(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4));
  }
};

// The "…" button: three dots in the secondary colour, no chrome, the whole
// 28 by 28 square taking clicks. Painted, not styled: cards are made by the
// screenful as the user types.
class MenuDots : public QAbstractButton {
 public:
  explicit MenuDots(QWidget* parent) : QAbstractButton(parent) {
    setObjectName("host.menu");
    setAccessibleName("More");
    setFixedSize(28, 28);
    setFont(app_kit::kitFont(13, QFont::DemiBold));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(app_kit::resolved(kit::palette().secondaryText));
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("\u2026"));
  }
};

}  // namespace

// ---- TeamMarkView

TeamMarkView::TeamMarkView(connect::TeamMark mark, QWidget* parent) : QWidget(parent), mark_(std::move(mark)) {
  setToolTip(q(mark_.helpText()));
  setAccessibleName(q(mark_.helpText()));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize TeamMarkView::sizeHint() const {
  double width = 6 + kMarkSymbol + 6;
  if (mark_.named) {
    width += 4 + QFontMetricsF(app_kit::kitFont(kMarkName, QFont::Medium)).horizontalAdvance(q(mark_.name));
  }
  if (mark_.viewOnly) width += 4 + kMarkEye;
  return QSize(static_cast<int>(std::ceil(width)), 20);
}

void TeamMarkView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(rect());
  painter.setPen(Qt::NoPen);
  painter.setBrush(app_kit::resolved(kit::palette().accentTint));
  painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  const QColor ink = app_kit::resolved(kit::palette().accent);
  double x = 6;
  const double mid = box.height() / 2;
  app_kit::drawSymbol(painter, QRectF(x, mid - kMarkSymbol / 2, kMarkSymbol, kMarkSymbol), "person.2.fill", ink);
  x += kMarkSymbol + 4;
  if (mark_.named) {
    painter.setPen(ink);
    painter.setFont(app_kit::kitFont(kMarkName, QFont::Medium));
    const double w = QFontMetricsF(painter.font()).horizontalAdvance(q(mark_.name));
    painter.drawText(QRectF(x, 0, w + 1, box.height()), Qt::AlignVCenter | Qt::AlignLeft, q(mark_.name));
    x += w + 4;
  }
  if (mark_.viewOnly) app_kit::drawSymbol(painter, QRectF(x, mid - kMarkEye / 2, kMarkEye, kMarkEye), "eye", ink);
}

// ---- CardLineView

CardLineView::CardLineView(connect::CardLine line, QWidget* parent) : QWidget(parent), line_(std::move(line)) {
  setFont(app_kit::kitFont(kLineSize));
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  setAccessibleName(q(line_.text()));
}

void CardLineView::setLine(connect::CardLine line) {
  line_ = std::move(line);
  setAccessibleName(q(line_.text()));
  updateGeometry();
  update();
}

QSize CardLineView::sizeHint() const {
  const QFontMetrics metrics(font());
  return QSize(metrics.horizontalAdvance(q(line_.text())), metrics.height());
}

void CardLineView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const kit::Palette& p = kit::palette();
  const QFontMetricsF metrics(font());
  double x = 0;
  if (!line_.statusText.empty()) {
    const auto& colour = line_.status == connect::CardLine::Status::kKept ? p.success : p.tertiaryText;
    painter.setPen(app_kit::resolved(colour));
    const QString status = metrics.elidedText(q(line_.statusText), Qt::ElideRight, width());
    painter.drawText(QRectF(0, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, status);
    x = metrics.horizontalAdvance(status);
  }
  if (!line_.rest.empty() && x < width()) {
    painter.setPen(app_kit::resolved(p.secondaryText));
    const QString rest = metrics.elidedText(q(line_.rest), Qt::ElideRight, width() - x);
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, rest);
  }
}

// ---- HostCard

HostCard::HostCard(Content content, std::function<void()> connect, std::function<void(QMenu&)> menu, QWidget* parent)
    : NVCard(kRadius, parent), content_(std::move(content)), connect_(std::move(connect)), menu_(std::move(menu)) {
  setDashed(content_.dashed);
  setFixedHeight(static_cast<int>(kHeight));
  setMinimumWidth(10);
  setAccessibleName(q(content_.title));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 12, 0);
  row->setSpacing(12);
  tile_ = new app_kit::HostTile(content_.look, 36, 10, content_.keeps, this);
  tile_->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(tile_);
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  column->addStretch(1);
  // Cut with an ellipsis where the card is too narrow: a long name or
  // ~/.ssh/config alias beside the card's tag and menu.
  title_ = content_.monoTitle
               ? app_kit::cutLabel(q(content_.title), 13, kit::palette().primaryText, this, QFont::Normal, true)
               : app_kit::cutLabel(q(content_.title), 14, kit::palette().primaryText, this, QFont::Medium);
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  line_ = new CardLineView(connect::cardLine(content_.kept, content_.notKept, content_.subtitle), this);
  column->addWidget(title_);
  column->addWidget(line_);
  column->addStretch(1);
  row->addLayout(column, 1);
  if (content_.team) {
    team_ = new TeamMarkView(*content_.team, this);
    row->addWidget(team_);
  }
  if (!content_.tag.empty()) {
    tag_ = new TagChip(content_.tag, this);
    row->addWidget(tag_);
  }
  menuButton_ = new MenuDots(this);
  QObject::connect(menuButton_, &QAbstractButton::clicked, this, [this] {
    QMenu menu(this);
    menu.setObjectName("host.actions");
    fillMenu(menu);
    if (!menu.isEmpty()) menu.exec(menuButton_->mapToGlobal(QPoint(0, menuButton_->height())));
  });
  row->addWidget(menuButton_);
}

bool HostCard::rebind(Content content, std::function<void()> connect, std::function<void(QMenu&)> menu) {
  if (content.keeps != content_.keeps || content.monoTitle != content_.monoTitle || content.tag != content_.tag ||
      content.team != content_.team || content.dashed != content_.dashed)
    return false;
  content_ = std::move(content);
  connect_ = std::move(connect);
  menu_ = std::move(menu);
  pressedAt_.reset();
  setAccessibleName(q(content_.title));
  tile_->setLook(content_.look);
  title_->setText(q(content_.title));
  line_->setLine(connect::cardLine(content_.kept, content_.notKept, content_.subtitle));
  update();
  return true;
}

void HostCard::fillMenu(QMenu& menu) const {
  if (menu_) menu_(menu);
}

void HostCard::enterEvent(QEnterEvent*) {
  hovering_ = true;
  update();
}

void HostCard::leaveEvent(QEvent*) {
  hovering_ = false;
  update();
}

void HostCard::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressedAt_ = event->position().toPoint();
}

void HostCard::mouseMoveEvent(QMouseEvent* event) {
  if (!pressedAt_ || content_.dragText.empty() || !(event->buttons() & Qt::LeftButton)) return;
  if ((event->position().toPoint() - *pressedAt_).manhattanLength() < QApplication::startDragDistance()) return;
  pressedAt_.reset();
  auto* drag = new QDrag(this);
  drag->setMimeData(dragData());
  drag->setPixmap(grab());
  drag->exec(Qt::MoveAction);
}

QMimeData* HostCard::dragData() const {
  auto* data = new QMimeData;
  data->setText(q(content_.dragText));
  return data;
}

void HostCard::mouseReleaseEvent(QMouseEvent* event) {
  const bool clicked = pressedAt_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressedAt_.reset();
  if (clicked && connect_) connect_();
}

void HostCard::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.setObjectName("host.actions");
  fillMenu(menu);
  if (!menu.isEmpty()) menu.exec(event->globalPos());
}

void HostCard::paintEvent(QPaintEvent* event) {
  NVCard::paintEvent(event);
  if (!hovering_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(app_kit::resolved(kit::palette().accent), 1));
  painter.drawPath(app_kit::roundedSquare(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius - 0.5));
}

// ---- DraftCard

std::pair<std::string, bool> draftTitle(const hosts::SavedHost& draft) {
  if (connect::trimmed(draft.address).empty()) return {"Enter IP or host name\u2026", true};
  return {draft.title(), false};
}

std::string draftLine(const hosts::SavedHost& draft) { return draft.user.empty() ? "ssh" : "ssh, " + draft.user; }

DraftCard::DraftCard(const hosts::SavedHost& draft, QWidget* parent) : QWidget(parent) {
  setFixedHeight(static_cast<int>(HostCard::kHeight));
  setMinimumWidth(10);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 12, 0);
  row->setSpacing(12);
  row->addWidget(new app_kit::HostTile(kit::tileLook(draft), 36, 10, false, this));
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  column->addStretch(1);
  const auto [title, prompt] = draftTitle(draft);
  const kit::Palette& p = kit::palette();
  title_ = app_kit::cutLabel(q(title), 14, prompt ? p.tertiaryText : p.primaryText, this, QFont::Medium);
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  line_ = app_kit::cutLabel(q(draftLine(draft)), kLineSize, p.secondaryText, this);
  column->addWidget(title_);
  column->addWidget(line_);
  column->addStretch(1);
  row->addLayout(column, 1);
}

void DraftCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF edge = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
  painter.fillPath(app_kit::roundedSquare(edge, HostCard::kRadius), app_kit::resolved(kit::palette().cardBackground));
  painter.setPen(QPen(app_kit::resolved(kit::palette().accent), 1.5));
  painter.drawPath(app_kit::roundedSquare(edge, HostCard::kRadius));
}

}  // namespace norvo::app_hosts

#include "moc_host_card.cpp"
