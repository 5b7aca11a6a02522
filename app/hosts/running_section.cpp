/*
 * Shows the running shells as groups of cards and keeps those widgets from one reading of the
 * model to the next. RunningSection::refresh() takes a reading, matches group boxes by id and
 * hands each group to fillGroup(), which rebinds desk cards by position and gives the grid what it
 * needs to make or reuse shell cells. Cards and group lines paint through a cached image; their
 * rebind() compares what is shown before and after, and drops the image only on a difference.
 * Clicks run callbacks that lead to the page's actions or back to the model. Group boxes are laid
 * out by hand, so place() must follow a change of their contents.
 */
#include "app/hosts/running_section.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "app/hosts/card_grid.h"
#include "app/hosts/plain_label.h"
#include "app/kit/appearance.h"
#include "app/kit/tiles.h"
#include "connect/running_section.h"
#include "connect/running_texts.h"
#include "kit/palette.h"
#include "settings/terminal_settings_store.h"
#include "terminalkit/terminal_grid.h"

namespace norvo::app_hosts {
namespace {

using session::RunningShell;
// A tall card's 136 are 83 of screen, a rule of 1 and the footer's 52. Two short cards take 124,
// which leaves 12 between them within the height of a tall one.
constexpr double kTall = 136, kShort = 62, kFooter = 52;

// Widgets dropped on a reading may be the sender of the click that caused
// it, so they go once the event is done.
void discard(QWidget* widget) {
  // Null is accepted, so a caller can pass the result of std::exchange on a field that may be
  // unset.
  if (!widget) return;
  widget->hide();
  widget->deleteLater();
}

kit::AdaptiveColour dotColour(connect::DotTone tone) {
  const auto& p = kit::palette();
  switch (tone) {
    case connect::DotTone::kTrouble: return p.danger;
    case connect::DotTone::kQuiet: return p.tertiaryText;
    case connect::DotTone::kWaiting: return p.warning;
    case connect::DotTone::kGood: break;
  }
  return p.success;
}

kit::AdaptiveColour urgencyColour(int urgency) {
  const auto& p = kit::palette();
  // Higher is more urgent. The group line also treats 3 apart from the rest, with a larger mark
  // and an exclamation mark in it.
  switch (urgency) {
    case 3: return p.danger;
    case 2: return p.warning;
    case 1: return p.success;
    default: return p.tertiaryText;
  }
}

// Fonts and measures of the painted cards.
QFont previewFont() { return app_kit::kitFont(9.5, QFont::Normal, true); }
QFont titleFont() { return app_kit::kitFont(14, QFont::DemiBold); }
QFont lineFont() { return app_kit::kitFont(11, QFont::Normal, true); }
QFont stateFont() { return app_kit::kitFont(12, QFont::DemiBold); }
// Together they fix where footer text starts: 12 + 30 + 10 = 52 from the card's left edge, for
// shell cards and desk cards alike.
constexpr double kTileSide = 30, kInset = 12, kTextGap = 10;

// A screen's lines in the preview font from the top of `room` down, while
// each starts within it. Past the room's right edge nothing shows, so a
// line of plain ASCII (one advance per character in a monospaced font) is
// cut to what fits before it is shaped: shaping is most of a card's cost.
void paintPreview(QPainter& painter, const std::vector<QString>& lines, const QRectF& room, bool spaced) {
  const QFont font = previewFont();
  painter.setFont(font);
  const QFontMetricsF metrics(font);
  // Desk panes ask for the font's full line spacing; a card's own preview leaves the leading out
  // and so packs its lines closer.
  const double step = spaced ? metrics.lineSpacing() : metrics.height();
  const double advance = metrics.horizontalAdvance(QLatin1Char('M'));
  const bool fixed = font.fixedPitch();
  // One character more than fits, so the last one drawn still reaches the edge. With a room 278
  // wide and an advance of 6, 278 / 6 rounds up to 47 and the cut is at 48. The floor of 1 keeps a
  // zero advance from dividing.
  const auto fits = static_cast<qsizetype>(std::ceil(room.width() / std::max(1.0, advance))) + 1;
  double y = room.top() + metrics.ascent();
  for (const auto& line : lines) {
    // The top of the line is tested, not its bottom, so the last line may stick out below the
    // room. The callers set a clip that cuts it off.
    if (y - metrics.ascent() > room.bottom()) break;
    const bool plain =
        std::all_of(line.begin(), line.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; });
    // Other characters may be wider, combine or take two code units, so counting them says nothing
    // about width and a cut could split one. Such lines are drawn whole and left to the clip.
    painter.drawText(QPointF(room.left(), y), fixed && plain && line.size() > fits ? line.left(fits) : line);
    y += step;
  }
}

// Clips to the card's rounded inside, so fills stay within its border.
void clipToCard(QPainter& painter, const QRectF& card) {
  // One unit in from each side leaves the border painted by paintCardFace() uncovered, and the
  // radius shrinks with it from 14 to 13 so the two arcs run parallel.
  painter.setClipPath(app_kit::roundedSquare(card.adjusted(1, 1, -1, -1), 13));
}

// The footer's title and line, stacked and centred in `box`.
void paintTexts(QPainter& painter, const QRectF& box, const QString& title, const QString& line,
                const kit::AdaptiveColour& lineColour) {
  const auto& p = kit::palette();
  const QFont tf = titleFont(), lf = lineFont();
  const QFontMetricsF tm(tf), lm(lf);
  const double height = tm.height() + 1 + lm.height();
  const double top = box.top() + (box.height() - height) / 2;
  painter.setFont(tf);
  painter.setPen(app_kit::resolved(p.primaryText));
  // Text drawn at a point sits on its baseline, so the ascent is added to the line's top. Titles
  // too long for the box end in an ellipsis, as does the line beneath.
  painter.drawText(QPointF(box.left(), top + tm.ascent()), tm.elidedText(title, Qt::ElideRight, box.width()));
  painter.setFont(lf);
  painter.setPen(app_kit::resolved(lineColour));
  painter.drawText(QPointF(box.left(), top + tm.height() + 1 + lm.ascent()),
                   lm.elidedText(line, Qt::ElideRight, box.width()));
}

void paintRule(QPainter& painter, double y, double width) {
  painter.fillRect(QRectF(0, y, width, 1), app_kit::resolved(kit::palette().separator));
}

// The card's fill and its border half a line inside its edge, as the kit's
// card draws them, but from pieces: the rounded corners come from a small
// card drawn once per colours and pixel scale, the edges and the inside are
// plain rectangles. An antialiased path as large as a card is filled span by
// span through Qt's thread pool, which cost more than all the rest of a card.
constexpr double kRadius = 14;

// `top` laid over `under`, as painting one over the other blends them.
QColor over(const QColor& top, const QColor& under) {
  // QColor holds colours not multiplied by their alpha, so the weighted sum is divided by the
  // resulting alpha. White at 0.5 over opaque black gives a = 0.5, b = 0.5, out = 1 and a grey of
  // 0.5.
  const double a = top.alphaF(), b = under.alphaF() * (1 - a), out = a + b;
  // Two fully clear colours would otherwise divide by zero.
  if (out <= 0) return QColor(Qt::transparent);
  const auto mix = [&](double t, double u) { return (t * a + u * b) / out; };
  return QColor::fromRgbF(static_cast<float>(mix(top.redF(), under.redF())),
                          static_cast<float>(mix(top.greenF(), under.greenF())),
                          static_cast<float>(mix(top.blueF(), under.blueF())), static_cast<float>(out));
}

void paintCardFace(QPainter& painter, const app_kit::NVCard& card) {
  const QColor fill = app_kit::resolved(card.fillColour()), border = app_kit::resolved(card.borderColour());
  const double w = card.width(), h = card.height(), c = kRadius;
  // The pieces need two corners of 14 and 2 between them, so below 30 in either direction they
  // would overlap. Such a card is drawn as a whole path, which is cheap at that size.
  if (w < 2 * c + 2 || h < 2 * c + 2) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(app_kit::roundedSquare(QRectF(card.rect()), kRadius), fill);
    painter.setPen(QPen(border, 1));
    painter.drawPath(app_kit::roundedSquare(QRectF(card.rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius - 0.5));
    painter.restore();
    return;
  }
  const qreal scale = painter.device()->devicePixelRatioF();
  // Shared by all cards in the process and used without a lock, which holds because widgets paint
  // on the GUI thread only. The colours in the key are the resolved ones, so a change of
  // appearance finds or makes another entry.
  static std::map<std::tuple<QRgb, QRgb, qreal>, QImage> cornersByLook;
  const auto key = std::make_tuple(fill.rgba(), border.rgba(), scale);
  auto found = cornersByLook.find(key);
  if (found == cornersByLook.end()) {
    // Bounds the cache by starting over: corners still in use are drawn again when next needed.
    // Clearing invalidates `found`, which is set anew from the emplace below.
    if (cornersByLook.size() > 32) cornersByLook.clear();
    const double side = 2 * c + 2;
    // Sizes are in device pixels and rounded up, so a side of 30 at a scale of 1.25 gives 38
    // pixels instead of losing the last part of one.
    QImage small(QSize(static_cast<int>(std::ceil(side * scale)), static_cast<int>(std::ceil(side * scale))),
                 QImage::Format_ARGB32_Premultiplied);
    small.setDevicePixelRatio(scale);
    small.fill(Qt::transparent);
    QPainter p(&small);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(app_kit::roundedSquare(QRectF(0, 0, side, side), kRadius), fill);
    p.setPen(QPen(border, 1));
    p.drawPath(app_kit::roundedSquare(QRectF(0.5, 0.5, side - 1, side - 1), kRadius - 0.5));
    // Painting has to end before the image is copied into the map.
    p.end();
    found = cornersByLook.emplace(key, small).first;
  }
  const QImage& small = found->second;
  const double far = c + 2;  // where the small card's right and bottom corners start
  const auto corner = [&](double x, double y, double sx, double sy) {
    // The target is in the card's units but the source in the image's pixels, hence the scale. At
    // a scale of 2 the top right corner is read from x = 32, 28 pixels wide.
    painter.drawImage(QRectF(x, y, c, c), small, QRectF(sx * scale, sy * scale, c * scale, c * scale));
  };
  corner(0, 0, 0, 0);
  corner(w - c, 0, far, 0);
  corner(0, h - c, 0, far);
  corner(w - c, h - c, far, far);
  // Into the card's own clear image the colours are copied, the border
  // already laid over the fill, rather than blended: a blended rectangle is
  // also filled span by span.
  painter.save();
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  // The middle column takes the full height and the two side strips only what lies between the
  // corners. Copying over a corner square would fill the clear pixels outside its arc.
  painter.fillRect(QRectF(c, 0, w - 2 * c, h), fill);
  painter.fillRect(QRectF(0, c, c, h - 2 * c), fill);
  painter.fillRect(QRectF(w - c, c, c, h - 2 * c), fill);
  // The corner image holds the border blended over the fill; the same mix here makes the straight
  // edges meet the arcs in one colour.
  const QColor edge = over(border, fill);
  painter.fillRect(QRectF(c, 0, w - 2 * c, 1), edge);
  painter.fillRect(QRectF(c, h - 1, w - 2 * c, 1), edge);
  painter.fillRect(QRectF(0, c, 1, h - 2 * c), edge);
  painter.fillRect(QRectF(w - 1, c, 1, h - 2 * c), edge);
  painter.restore();
}

}  // namespace

// Calls `draw` only when the stored image no longer matches the widget's size, its pixel scale or
// the dark setting; otherwise a paint is one copy. It can't see a change of content, so whoever
// changes what `draw` shows has to call forget() and update().
void DrawnImage::paint(QWidget& widget, const std::function<void(QPainter&)>& draw) {
  const qreal scale = widget.devicePixelRatioF();
  const bool dark = app_kit::Appearance::instance().dark();
  // A pixmap's size counts device pixels, so the comparison below is made in them too. Rounding up
  // covers the last part: 101 units at 1.25 are 126.25 and need 127 pixels.
  const QSize pixels(static_cast<int>(std::ceil(widget.width() * scale)),
                     static_cast<int>(std::ceil(widget.height() * scale)));
  if (image_.isNull() || image_.size() != pixels || image_.devicePixelRatio() != scale || dark != dark_) {
    image_ = QPixmap(pixels);
    image_.setDevicePixelRatio(scale);
    image_.fill(Qt::transparent);
    QPainter painter(&image_);
    draw(painter);
    dark_ = dark;
  }
  QPainter(&widget).drawPixmap(0, 0, image_);
}

// ---- Card

RunningCard::RunningCard(const RunningShell& shell, double height, Actions actions, QWidget* parent)
    : app_kit::NVCard(14, parent) {
  setMinimumWidth(10);
  setCursor(Qt::PointingHandCursor);
  // New and reused cards take the same path, so whatever depends on the shell belongs in rebind()
  // and not here.
  rebind(shell, height, std::move(actions));
}

void RunningCard::rebind(const RunningShell& shell, double height, Actions actions) {
  // What the card's image shows; a refresh that changes none of it keeps the image.
  const auto shown = [this] {
    return std::make_tuple(title_, state_, screenTitle_, lines_, preview_, exclaims_, waiting(), hasScreen(),
                           shell_.look, shell_.fullScreen, shell_.name, connect::dotTone(shell_),
                           action_ ? action_->text() : QString(), this->height());
  };
  // Has to be read before the first assignment below. The closure reads the fields themselves, so
  // calling it again at the end gives the new values to compare. A field that draw() starts to use
  // must join the tuple, or its changes would not show until something else redraws the card.
  const auto before = shown();
  // Stored first because hasScreen(), used further down for the screen title, reads shell_ and not
  // the parameter.
  shell_ = shell;
  actions_ = std::move(actions);
  setObjectName(q("running." + shell.name));
  setWaiting(std::holds_alternative<RunningShell::Waiting>(shell.state));
  setFixedHeight(static_cast<int>(height));
  exclaims_ = connect::isTrouble(shell);
  dotTip_ = q(connect::helpText(shell));
  title_ = q(connect::cardTitle(shell, true));
  lines_.clear();
  // The lines and the state text are given the current time, so they may differ between two
  // readings of an unchanged shell.
  for (const auto& line : connect::cardLines(shell, true, session::Clock::now())) lines_.push_back(q(line));
  preview_.clear();
  for (const auto& line : shell.preview) preview_.push_back(q(line));
  // Only a full-screen shell shows a title in place of its lines; one that set no title goes by
  // its name.
  screenTitle_ = hasScreen() && shell.fullScreen ? q(shell.screenTitle.empty() ? shell.name : shell.screenTitle)
                                                 : QString();
  state_.clear();
  // A card has either a button or a state text, never both: state_ is cleared above and filled
  // only in the branch without an action. draw() and line() rely on this when they share out the
  // footer.
  if (const auto title = connect::actionTitle(shell)) {
    const bool reconnects = !std::holds_alternative<RunningShell::Ended>(shell.state);
    // The button is made once and kept as long as successive readings give an action, so a refresh
    // during a press does not take it from under the pointer.
    if (!action_) {
      action_ = new QPushButton(this);
      action_->setFlat(true);
      action_->setFont(app_kit::kitFont(12, QFont::DemiBold));
      app_kit::tint(action_, QPalette::ButtonText, kit::palette().accent);
      connect(action_, &QPushButton::clicked, this, [this] {
        // Decided at the click from shell_, since the button outlives the reading it was made in:
        // one made to reconnect may by now stand for removing an ended shell.
        const bool again = !std::holds_alternative<RunningShell::Ended>(shell_.state);
        const auto& act = again ? actions_.reconnect : actions_.remove;
        if (act) act();
      });
    }
    action_->setObjectName(reconnects ? "running.reconnect" : "running.remove");
    action_->setText(q(*title));
    // The new text changes the button's width, and placeAction(), line() and draw() all measure by
    // it.
    action_->adjustSize();
    action_->show();
  } else {
    // The field is emptied before the widget goes, so the placing and painting that follow already
    // count the button's room as free.
    discard(std::exchange(action_, nullptr));
    state_ = q(connect::stateText(shell, session::Clock::now()));
  }
  // Needed here as well as on a resize: a button that is new or has another text has to move
  // although the card kept its size.
  placeAction();
  if (shown() != before) {
    drawn_.forget();
    update();
  }
}

// A shell with a handle keeps its screen area even while there are no lines to show in it.
bool RunningCard::hasScreen() const { return shell_.handle || !shell_.preview.empty(); }

QRectF RunningCard::tileRect() const {
  // Centred in the footer: (52 - 30) / 2 = 11 below its top, so on a card 136 high the tile starts
  // at 84 + 11 = 95.
  const double top = height() - kFooter + (kFooter - kTileSide) / 2;
  return QRectF(kInset, top, kTileSide, kTileSide);
}

QRectF RunningCard::dotRect() const {
  const QRectF tile = tileRect();
  // The ring is 2 wider than the dot on each side, which draw() takes off again. Its centre lies 3
  // beyond the tile's lower right corner, so it overlaps the tile.
  const double ring = dotSize() + 4;
  return QRectF(tile.right() + 3 - ring / 2, tile.bottom() + 3 - ring / 2, ring, ring);
}

QColor RunningCard::stateColour() const {
  const auto& p = kit::palette();
  return app_kit::resolved(std::holds_alternative<RunningShell::Waiting>(shell_.state) ? p.warning : p.secondaryText);
}

void RunningCard::placeAction() {
  if (!action_) return;
  action_->move(width() - static_cast<int>(kInset) - action_->width(),
                height() - static_cast<int>(kFooter) + (static_cast<int>(kFooter) - action_->height()) / 2);
}

void RunningCard::resizeEvent(QResizeEvent* event) {
  NVCard::resizeEvent(event);
  placeAction();
}

QString RunningCard::line() const {
  if (lines_.empty()) return {};
  // The first candidate line that fits, else the last.
  double right = width() - kInset;
  // The same deductions as in draw(). They have to stay alike, or a line chosen here as fitting
  // would be elided there.
  if (action_) right -= action_->width() + kTextGap;
  else if (!state_.isEmpty()) right -= QFontMetricsF(stateFont()).horizontalAdvance(state_) + kTextGap;
  // On a card 300 wide with a state text of 60, right is 288 - 70 = 218 and 218 - 52 leaves 166
  // for the line.
  const double room = right - (kInset + kTileSide + kTextGap);
  const QFontMetricsF metrics(lineFont());
  for (const auto& candidate : lines_)
    if (metrics.horizontalAdvance(candidate) <= room) return candidate;
  // Nothing fits, so the last candidate is used and paintTexts() shortens it with an ellipsis.
  return lines_.back();
}

void RunningCard::paintEvent(QPaintEvent*) {
  drawn_.paint(*this, [this](QPainter& painter) { draw(painter); });
}

void RunningCard::draw(QPainter& painter) const {
  paintCardFace(painter, *this);
  const auto& p = kit::palette();
  const QRectF card(rect());
  const double footerTop = height() - kFooter;
  if (hasScreen()) {
    painter.save();
    clipToCard(painter, card);
    // Ends where the rule begins: on a card 136 high the screen covers 0 to 83, the rule 83 to 84
    // and the footer the rest.
    const QRectF screen(0, 0, width(), footerTop - 1);
    painter.fillRect(screen, app_kit::resolved(p.previewBackground));
    if (shell_.fullScreen) {
      const QRectF room = screen.adjusted(11, 10, -11, -10);
      painter.setFont(app_kit::kitFont(12.5, QFont::Medium));
      painter.setPen(app_kit::resolved(p.primaryText));
      QRectF used;
      // `used` receives the area the wrapped title took, which places the name below it however
      // many lines that was.
      painter.drawText(room, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, screenTitle_, &used);
      painter.setFont(app_kit::kitFont(10.5, QFont::Normal));
      painter.setPen(app_kit::resolved(p.tertiaryText));
      painter.drawText(room.adjusted(0, used.height() + 4, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                       q(shell_.name + " \u00b7 full screen"));
    } else {
      painter.setPen(app_kit::resolved(p.previewText));
      const QRectF room = screen.adjusted(11, 9, -11, -9);
      // Intersecting keeps the rounded clip set above; replacing it would let the text out into
      // the corners.
      painter.setClipRect(room, Qt::IntersectClip);
      paintPreview(painter, preview_, room, false);
    }
    painter.restore();
    paintRule(painter, footerTop - 1, width());
  }

  const QRectF tile = tileRect();
  app_kit::HostTile::paint(painter, tile, shell_.look, 0.27 * kTileSide);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF ring = dotRect();
  painter.setPen(Qt::NoPen);
  painter.setBrush(app_kit::resolved(p.cardBackground));
  // A disc in the card's colour goes under the dot and cuts it out of the tile, so the two stay
  // apart whatever the tile's colour.
  painter.drawEllipse(ring);
  painter.setBrush(app_kit::resolved(dotColour(connect::dotTone(shell_))));
  const QRectF dot = ring.adjusted(2, 2, -2, -2);
  painter.drawEllipse(dot);
  if (exclaims_) {
    painter.setPen(Qt::white);
    painter.setFont(app_kit::kitFont(9, QFont::Black));
    painter.drawText(dot, Qt::AlignCenter, "!");
  }

  double right = width() - kInset;
  if (action_) {
    right -= action_->width() + kTextGap;
  } else if (!state_.isEmpty()) {
    painter.setFont(stateFont());
    painter.setPen(stateColour());
    const double w = QFontMetricsF(painter.font()).horizontalAdvance(state_);
    // The box is one unit wider than the measured text, so that rounding doesn't clip it.
    painter.drawText(QRectF(right - w, footerTop, w + 1, kFooter), Qt::AlignRight | Qt::AlignVCenter, state_);
    right -= w + kTextGap;
  }
  const double left = tile.right() + kTextGap;
  // On a narrow card the button or state text may leave nothing; the width then stays at 0 instead
  // of turning negative.
  paintTexts(painter, QRectF(left, footerTop, std::max(0.0, right - left), kFooter), title_, line(),
             p.secondaryText);
}

bool RunningCard::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    // The dot is painted, not a widget, so its tooltip is found by position with the same
    // rectangle draw() uses. Elsewhere on the card a tooltip still open is hidden.
    if (dotRect().contains(help->pos())) QToolTip::showText(help->globalPos(), dotTip_, this);
    else QToolTip::hideText();
    return true;
  }
  return NVCard::event(event);
}

// The names serve both as the menu's texts and as the keys choose() compares, so the two must
// change together. The list may be empty, and then no menu opens.
std::vector<std::string> RunningCard::menuItems() const {
  std::vector<std::string> items;
  const bool troubled = std::holds_alternative<RunningShell::Lost>(shell_.state) ||
                        std::holds_alternative<RunningShell::StillTrying>(shell_.state);
  if (shell_.canWatch()) items.push_back("Watch");
  if (troubled && shell_.handle) items.push_back("Reconnect");
  if (connect::canRemove(shell_)) items.push_back("Remove");
  return items;
}

void RunningCard::choose(const std::string& item) {
  // Whatever is neither "Watch" nor "Reconnect" counts as removal, so a new menu item needs its
  // own case here.
  const auto& act = item == "Watch" ? actions_.watch : item == "Reconnect" ? actions_.reconnect : actions_.remove;
  if (act) act();
}

void RunningCard::mouseReleaseEvent(QMouseEvent* event) {
  // Acts on release and only inside the card, so a press can be taken back by dragging off it. A
  // click on the button is consumed by the button and doesn't open the shell.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && actions_.open)
    actions_.open();
}

void RunningCard::contextMenuEvent(QContextMenuEvent* event) {
  const auto items = menuItems();
  if (items.empty()) return;
  QMenu menu(this);
  for (const auto& item : items) {
    auto* action = menu.addAction(q(item));
    connect(action, &QAction::triggered, this, [this, item] { choose(item); });
  }
  menu.exec(event->globalPos());
}

// ---- Group line

RunningGroupLine::RunningGroupLine(const session::RunningGroup& group, bool open, QWidget* parent)
    : QPushButton(parent) {
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(34);
  rebind(group, open);
}

void RunningGroupLine::rebind(const session::RunningGroup& group, bool open) {
  // The same comparison as on a card: these are the fields draw() reads, and a new one has to be
  // added here.
  const auto shown = [this] { return std::make_tuple(look_, host_, subtitle_, urgency_, open_); };
  const auto before = shown();
  setObjectName(q("running.group." + group.host));
  look_ = group.look;
  host_ = q(group.host);
  subtitle_ = q(group.subtitle());
  urgency_ = session::RunningShells::urgency(group.shells);
  open_ = open;
  setAccessibleName(q(group.host + ", " + group.subtitle()));
  // The chevron is only painted, so a screen reader learns from this whether the group is open.
  setAccessibleDescription(open ? "open" : "closed");
  if (shown() != before) {
    drawn_.forget();
    update();
  }
}

QColor RunningGroupLine::symbolColour() const { return app_kit::resolved(urgencyColour(urgency_)); }

void RunningGroupLine::paintEvent(QPaintEvent*) {
  drawn_.paint(*this, [this](QPainter& painter) { draw(painter); });
}

void RunningGroupLine::draw(QPainter& painter) const {
  painter.setRenderHint(QPainter::Antialiasing);
  const auto& p = kit::palette();
  const double h = height();
  // x moves along the line from left to right: the chevron at 0, the tile at 14 + 10 = 24, the
  // name at 24 + 26 + 10 = 60, then the mark and the subtitle with gaps of 10.
  double x = 0;
  painter.setFont(app_kit::kitFont(13, QFont::DemiBold));
  painter.setPen(app_kit::resolved(p.tertiaryText));
  painter.drawText(QRectF(x, 0, 14, h), Qt::AlignCenter, open_ ? "\u2304" : "\u203a");
  x += 14 + 10;
  app_kit::HostTile::paint(painter, QRectF(x, (h - 26) / 2, 26, 26), look_, 7);
  x += 26 + 10;
  const QFont name = app_kit::kitFont(14, QFont::DemiBold);
  painter.setFont(name);
  painter.setPen(app_kit::resolved(p.primaryText));
  // The name takes its full width without being shortened; the subtitle gets whatever is left
  // after it, down to nothing.
  const double nameWidth = QFontMetricsF(name).horizontalAdvance(host_);
  painter.drawText(QRectF(x, 0, nameWidth + 1, h), Qt::AlignLeft | Qt::AlignVCenter, host_);
  x += nameWidth + 10;
  // Only the most urgent mark holds an exclamation mark and needs the larger disc; the others are
  // plain dots.
  const double symbol = urgency_ == 3 ? 13 : 7;
  const QRectF mark(x, (h - symbol) / 2, symbol, symbol);
  painter.setPen(Qt::NoPen);
  painter.setBrush(symbolColour());
  painter.drawEllipse(mark);
  if (urgency_ == 3) {
    painter.setPen(Qt::white);
    painter.setFont(app_kit::kitFont(9, QFont::Black));
    painter.drawText(mark, Qt::AlignCenter, "!");
  }
  x += symbol + 10;
  painter.setFont(app_kit::kitFont(12.5, QFont::Normal));
  painter.setPen(app_kit::resolved(urgency_ == 3 ? p.danger : urgency_ == 2 ? p.warning : p.secondaryText));
  painter.drawText(QRectF(x, 0, std::max(0.0, width() - x), h), Qt::AlignLeft | Qt::AlignVCenter, subtitle_);
}

// ---- Desk card

namespace {

void paintPane(QPainter& painter, const layout::SavedPane& pane, const std::vector<RunningShell>& shells,
               const QRectF& box) {
  const auto& p = kit::palette();
  // A pane with an axis and children is a split and only divides its box. Anything else is a leaf
  // and is painted as one screen.
  if (pane.axis && !pane.children.empty()) {
    // The whole box gets the separator's colour first. The children then cover it except for the
    // gaps between them, which remain as the dividing lines.
    painter.fillRect(box, app_kit::resolved(p.separator));
    const bool across = *pane.axis == layout::SplitAxis::kHorizontal;
    const auto lengths = connect::splitLengths(across ? box.width() : box.height(), pane.fractions);
    double at = across ? box.left() : box.top();
    // Bounded by both lists, so a saved split with more children than lengths leaves the extra
    // ones out.
    for (std::size_t i = 0; i < pane.children.size() && i < lengths.size(); ++i) {
      const QRectF child = across ? QRectF(at, box.top(), lengths[i], box.height())
                                  : QRectF(box.left(), at, box.width(), lengths[i]);
      paintPane(painter, pane.children[i], shells, child);
      // The 1 is the dividing line: if the lengths are 50 and 50, the second child starts at 51.
      at += lengths[i] + 1;
    }
    return;
  }
  painter.save();
  // Keeps a pane's lines out of its neighbours. It intersects because the card's rounded clip is
  // still in force.
  painter.setClipRect(box, Qt::IntersectClip);
  painter.fillRect(box, app_kit::resolved(p.previewBackground));
  const auto shell = connect::paneShell(pane, shells);
  // A pane with no shell among the members stays a plain background, but can still show its badge.
  if (shell) {
    painter.setPen(app_kit::resolved(p.previewText));
    std::vector<QString> lines;
    for (const auto& line : shell->preview) lines.push_back(q(line));
    // Only the left and top are inset; the lines run on to the pane's right and bottom edges and
    // are cut by the clip.
    paintPreview(painter, lines, box.adjusted(9, 8, 0, 0), true);
  }
  double right = box.right() - 6;
  if (shell && std::holds_alternative<RunningShell::Waiting>(shell->state)) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(app_kit::resolved(p.warning));
    painter.drawEllipse(QRectF(right - 6, box.top() + 6 + 3, 6, 6));
    // Makes room for the dot. In a box ending at 200, right is 194, the dot covers 188 to 194 and
    // the badge ends at 184.
    right -= 10;
  }
  if (const auto badge = connect::tabsBadge(pane); !badge.empty()) {
    painter.setPen(app_kit::resolved(p.tertiaryText));
    painter.setFont(app_kit::kitFont(9.5, QFont::Medium));
    painter.drawText(QRectF(box.left(), box.top() + 6, right - box.left(), 14), Qt::AlignRight | Qt::AlignVCenter,
                     q(badge));
  }
  painter.restore();
}

}  // namespace

void paintDeskMiniature(QPainter& painter, const layout::SavedPane& root, const std::vector<RunningShell>& shells,
                        const QRectF& box) {
  // An arrangement without a tree to walk gets an empty screen in place of the miniature.
  if (!root.tree()) {
    painter.fillRect(box, app_kit::resolved(kit::palette().previewBackground));
    return;
  }
  paintPane(painter, root, shells, box);
}

RunningDeskCard::RunningDeskCard(const layout::ArrangedDesk& desk, std::vector<RunningShell> shells, double height,
                                 std::function<void()> open, QWidget* parent)
    : app_kit::NVCard(14, parent) {
  setObjectName("running.desk");
  // Set once: rebind() takes no height, unlike that of a shell's card, since desk cards are all
  // made at one height.
  setFixedHeight(static_cast<int>(height));
  setCursor(Qt::PointingHandCursor);
  rebind(desk, std::move(shells), std::move(open));
}

void RunningDeskCard::rebind(const layout::ArrangedDesk& desk, std::vector<RunningShell> shells,
                             std::function<void()> open) {
  // The miniature shows each member's lines and whether it waits.
  const auto miniature = [this] {
    std::vector<std::tuple<std::string, std::vector<std::string>, bool>> members;
    // Only the parts of a shell that the miniature draws are compared, so other changes to a
    // member don't cost a new image. The lines are copied because shells_ is replaced before the
    // second reading.
    for (const auto& s : shells_)
      members.emplace_back(s.id, s.preview, std::holds_alternative<RunningShell::Waiting>(s.state));
    return std::make_tuple(root_, std::move(members), title_, subtitle_, action_, waiting());
  };
  const auto before = miniature();
  root_ = desk.arrangement.tab.root;
  // Must come before the texts are made: they read shells_, and the parameter is empty once moved
  // from.
  shells_ = std::move(shells);
  open_ = std::move(open);
  title_ = q(connect::deskTitle(desk, shells_));
  subtitle_ = q(connect::deskSubtitle(shells_));
  action_ = q(connect::deskActionTitle(desk, shells_));
  setWaiting(connect::deskWaiting(shells_));
  setAccessibleName(title_ + ", " + subtitle_);
  setAccessibleDescription(q(connect::deskHint(desk, shells_)));
  if (miniature() != before) {
    drawn_.forget();
    update();
  }
}

void RunningDeskCard::paintEvent(QPaintEvent*) {
  drawn_.paint(*this, [this](QPainter& painter) { draw(painter); });
}

void RunningDeskCard::draw(QPainter& painter) const {
  paintCardFace(painter, *this);
  const auto& p = kit::palette();
  const double footerTop = height() - kFooter;
  painter.save();
  clipToCard(painter, QRectF(rect()));
  // The card's face is painted before this and the rule after it, so the miniature covers the fill
  // inside the border but not the line above the footer.
  paintDeskMiniature(painter, root_, shells_, QRectF(0, 0, width(), footerTop - 1));
  painter.restore();
  paintRule(painter, footerTop - 1, width());
  painter.setFont(app_kit::kitFont(14, QFont::Medium));
  painter.setPen(app_kit::resolved(p.accent));
  painter.drawText(QRectF(kInset, footerTop, kTileSide, kFooter), Qt::AlignCenter, "\u25eb");
  const QFont actionFont = app_kit::kitFont(12, QFont::DemiBold);
  painter.setFont(actionFont);
  const double w = QFontMetricsF(actionFont).horizontalAdvance(action_);
  const double right = width() - kInset;
  painter.drawText(QRectF(right - w, footerTop, w + 1, kFooter), Qt::AlignRight | Qt::AlignVCenter, action_);
  const double left = kInset + kTileSide + kTextGap;
  // The action's text is never shortened; the title and subtitle share what it leaves, and on a
  // narrow card that may be nothing.
  paintTexts(painter, QRectF(left, footerTop, std::max(0.0, right - w - kTextGap - left), kFooter), title_,
             subtitle_, p.secondaryText);
}

void RunningDeskCard::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && open_) open_();
}

// ---- Group box

// One group: its line, its desk cards and the grid of its shells' cells,
// placed by hand at fixed heights so that nothing stretches between them.
class RunningGroupBox : public QWidget {
 public:
  RunningGroupBox(std::string id, const session::RunningGroup& group, bool open, QWidget* parent)
      : QWidget(parent), id(std::move(id)), line(new RunningGroupLine(group, open, this)) {
    // The box's height is whatever place() computed, so the section's layout must neither stretch
    // nor squeeze it.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  // Stacks the parts from the top down and then fixes the box's height to their sum. Fixing the
  // height may resize the box and bring the call back through resizeEvent(); that second pass
  // reaches the same height and ends there.
  void place() {
    const int w = width();
    line->setGeometry(0, 0, w, line->height());
    int y = line->height();
    if (!desks.empty()) {
      y += kGroupGap;
      for (std::size_t i = 0; i < desks.size(); ++i) {
        // Cards fill row by row: with two columns, index 3 lands in row 1, column 1. The count
        // must be at least 1 here, which fillGroup() sees to before it adds the first desk card.
        const int row = static_cast<int>(i) / deskLayout.count, column = static_cast<int>(i) % deskLayout.count;
        const int gap = static_cast<int>(connect::kRunningGap);
        // A layout width of 0 stands for a card as wide as the box.
        const int cardWidth = deskLayout.width > 0 ? static_cast<int>(deskLayout.width) : w;
        desks[i]->setGeometry(column * (cardWidth + gap), y + row * (static_cast<int>(kTall) + gap), cardWidth,
                              static_cast<int>(kTall));
      }
      // Rounded up, so three desks in two columns take (3 + 1) / 2 = 2 rows, with one gap between
      // them.
      const int rows = (static_cast<int>(desks.size()) + deskLayout.count - 1) / deskLayout.count;
      y += rows * static_cast<int>(kTall) + (rows - 1) * static_cast<int>(connect::kRunningGap);
    }
    if (grid && grid->count() > 0) {
      y += kGroupGap;
      const int gridHeight = grid->minimumSizeHint().height();
      grid->setGeometry(0, y, w, gridHeight);
      y += gridHeight;
    }
    if (grid) grid->setVisible(grid->count() > 0);
    // Room below the contents before the next group. A closed group has none and is only as high
    // as its line.
    if (!desks.empty() || (grid && grid->count() > 0)) y += kGroupGap + 6;
    setFixedHeight(y);
  }

  static constexpr int kGroupGap = 8;
  std::string id;
  RunningGroupLine* line;
  connect::DeskColumns deskLayout{};
  std::vector<RunningDeskCard*> desks;
  // Null until the group is first filled while open, then kept through later closing. Users of it
  // have to check.
  CardGrid* grid = nullptr;

 protected:
  // A box moved or resized by the section's layout brings other rows into view.
  void resizeEvent(QResizeEvent*) override {
    place();
    if (grid) grid->updateVisible();
  }
  void moveEvent(QMoveEvent*) override {
    if (grid) grid->updateVisible();
  }
};

namespace {

// One place of a group's grid: a tall card, or up to two short ones.
class RunningCell : public QWidget {
 public:
  using ActionsFor = std::function<RunningCard::Actions(const RunningShell&)>;
  RunningCell(const connect::ShellCell& shells, const ActionsFor& actions, QWidget* parent) : QWidget(parent) {
    rebind(shells, actions);
  }
  void rebind(const connect::ShellCell& shells, const ActionsFor& actions) {
    // Cards are matched to shells by position and surplus ones dropped from the end. They leave
    // the list at once, though they are deleted later, so RunningSection::cards() doesn't report
    // them.
    while (cards.size() > shells.size()) {
      discard(cards.back());
      cards.pop_back();
    }
    for (std::size_t i = 0; i < shells.size(); ++i) {
      const double height = connect::isTall(shells[i]) ? kTall : kShort;
      if (i < cards.size()) cards[i]->rebind(shells[i], height, actions(shells[i]));
      else cards.push_back(new RunningCard(shells[i], height, actions(shells[i]), this));
    }
    place();
  }
  std::vector<RunningCard*> cards;

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }

 private:
  void place() {
    int y = 0;
    for (auto* card : cards) {
      card->setGeometry(0, y, width(), card->height());
      // A child made after its parent was shown stays hidden until it is shown itself.
      card->show();
      y += card->height() + static_cast<int>(connect::kRunningGap);
    }
  }
};

}  // namespace

// ---- Section

RunningSection::RunningSection(session::RunningShells& running, connect::HostsActions actions, Room room,
                               QWidget* parent)
    : QWidget(parent), running_(running), actions_(std::move(actions)), room_(std::move(room)) {
  setObjectName("running.section");
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(10);
  // The stretch stays last and pushes everything up. The heading is put at index 0 and the groups
  // or the empty card from index 1, in front of it.
  column_->addStretch(1);
  // A toggle reads the model again after the choice is stored; the page
  // hears only the shells' own changes.
  choicesSubscription_ = running_.groupChoices().subscribe([this] { refresh(); });
  refresh();
}

RunningSection::~RunningSection() = default;

void RunningSection::setRoom(Room room) {
  room_ = std::move(room);
  // Column count and desk widths are taken from the room while groups are filled, so a new room
  // needs a full pass.
  refresh();
}

RunningCard::Actions RunningSection::cardActions(const RunningShell& shell) {
  // One copy of the shell, shared by the card's four actions.
  auto shared = std::make_shared<const RunningShell>(shell);
  // The argument belongs to a reading that is gone by the time a button is pressed, so the
  // closures must hold the copy and not the reference.
  RunningCard::Actions acts;
  acts.open = [this, shared] { actions_.openRunning(*shared); };
  acts.watch = [this, shared] {
    auto watched = *shared;
    // Watching is opening with this flag set. It is set on a further copy, because the shared one
    // is const and also serves a plain open.
    watched.joins = true;
    actions_.openRunning(watched);
  };
  acts.reconnect = [this, shared] { actions_.reconnect(*shared); };
  acts.remove = [this, shared] { remove(running_, *shared); };
  return acts;
}

void RunningSection::makeHeading(bool empty, std::size_t ended) {
  const auto& p = kit::palette();
  // Taken out of the layout at once, since the widget itself lives on until the event loop deletes
  // it.
  if (heading_) column_->removeWidget(heading_);
  discard(std::exchange(heading_, nullptr));
  // Both point to parts of the old heading, so they are reset before being set again; removeEnded_
  // stays null when there is no button.
  removeEnded_ = nullptr;
  note_ = nullptr;
  // A single ended shell can be removed from its own card; the common button starts at two.
  if (ended >= 2) {
    removeEnded_ = new QPushButton(QString("Remove Ended (%1)").arg(ended), this);
    removeEnded_->setObjectName("running.removeEnded");
    removeEnded_->setFlat(true);
    removeEnded_->setFont(app_kit::kitFont(12.5, QFont::Medium));
    app_kit::tint(removeEnded_, QPalette::ButtonText, p.accent);
    connect(removeEnded_, &QPushButton::clicked, this, [this] { running_.clearEnded(); });
  }
  auto* heading = new app_kit::SectionHeading(
      "Running", empty ? QString() : QString("the last lines of each, wherever it is open"), removeEnded_,
      this);
  note_ = heading->noteLabel();
  heading_ = heading;
  column_->insertWidget(0, heading);
}

void RunningSection::refresh() {
  ++generation_;
  const auto& p = kit::palette();
  // One reading serves the whole pass, so heading, desks and groups agree with each other. It must
  // stay unchanged until the end, as byID points into it.
  const auto shells = running_.shells();
  const auto desks = session::RunningShells::arrangedDesks(shells, running_.desksHere ? running_.desksHere()
                                                                                      : std::vector<layout::SharedArrangement>{});
  // Desk members by keeper, pointing into this reading rather than copied.
  std::map<std::string, const RunningShell*> byID;
  // Should an id occur twice, the first shell keeps it.
  for (const auto& shell : shells) byID.emplace(shell.id, &shell);

  // The heading: its note and button follow the count of shells, and it is
  // made again only when they change.
  const auto ended = session::RunningShells::endedKept(shells);
  // Fewer than two ended shells count as 0, the case without a button. Going from 0 to 1 therefore
  // leaves the heading alone, while going from 1 to 2 makes it again.
  const std::pair<bool, std::size_t> heading{shells.empty(), ended.size() >= 2 ? ended.size() : 0};
  if (!heading_ || heading != headingShows_) {
    headingShows_ = heading;
    makeHeading(heading.first, heading.second);
  }

  if (shells.empty()) {
    // The boxes and the empty card exclude each other: this branch drops the boxes, and the other
    // drops the card.
    for (auto* box : groups_) discard(box);
    groups_.clear();
    // Made on the first empty reading and left standing through the following ones.
    if (!empty_) {
      auto* card = new app_kit::NVCard(14, this);
      card->setDashed(true);
      card->setMinimumHeight(88);
      auto* inner = new QVBoxLayout(card);
      inner->setContentsMargins(10, 10, 10, 10);
      inner->setSpacing(6);
      kit::TileLook look;
      look.face = kit::TileFace::ofGlyph("$_");
      look.colour = hosts::TileColour::ofHue(160);
      inner->addWidget(new app_kit::HostTile(look, 40, 11, false, card), 0, Qt::AlignHCenter);
      inner->addWidget(app_kit::plainLabel("No shells running", 14, p.primaryText, card, QFont::DemiBold), 0, Qt::AlignHCenter);
      auto* text = app_kit::plainLabel("Shells you open on a host that keeps them show here, and stay here after you leave.", 12, p.secondaryText, card);
      text->setAlignment(Qt::AlignHCenter);
      text->setWordWrap(true);
      inner->addWidget(text);
      empty_ = card;
      column_->insertWidget(1, card);
    }
    return;
  }
  discard(std::exchange(empty_, nullptr));

  // Groups keep their widgets by id; those gone are dropped.
  std::map<std::string, RunningGroupBox*> kept;
  for (auto* box : groups_) kept.emplace(box->id, box);
  groups_.clear();
  auto& choices = running_.groupChoices();
  for (const auto& group : session::RunningShells::groups(shells)) {
    RunningGroupBox* box;
    if (auto it = kept.find(group.id); it != kept.end()) {
      box = it->second;
      // Whatever is still in `kept` after the loop belongs to a group that no longer exists, which
      // is how the leftovers are found below.
      kept.erase(it);
      box->line->rebind(group, choices.isOpen(group));
    } else {
      box = new RunningGroupBox(group.id, group, choices.isOpen(group), this);
      // Only the id is captured, because the group itself is of this reading and the box may live
      // through many. The click looks the group up in a new reading and does nothing if it has
      // gone. A toggle comes back here through the subscription to the choices.
      connect(box->line, &QPushButton::clicked, this, [this, id = group.id] {
        for (const auto& g : session::RunningShells::groups(running_.shells()))
          if (g.id == id) return running_.groupChoices().toggle(g);
      });
    }
    fillGroup(*box, group, desks, byID);
    groups_.push_back(box);
  }
  for (auto& [id, box] : kept) discard(box);
  for (std::size_t i = 0; i < groups_.size(); ++i) {
    // Taking every box out and putting it back gives the layout the order of this reading, with
    // box 0 at index 1 after the heading.
    column_->removeWidget(groups_[i]);
    column_->insertWidget(static_cast<int>(i) + 1, groups_[i]);
    groups_[i]->show();
  }
  // The grids make the cards in view once the layouts have placed them; a
  // group that grew may come into view only when the page around the
  // section has grown too, which its own layouts do later.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  updateVisible();
  QMetaObject::invokeMethod(this, &RunningSection::updateVisible, Qt::QueuedConnection);
}

void RunningSection::fillGroup(RunningGroupBox& box, const session::RunningGroup& group,
                               const std::vector<layout::ArrangedDesk>& desks,
                               const std::map<std::string, const RunningShell*>& byID) {
  if (!running_.groupChoices().isOpen(group)) {
    // A closed group keeps only its line. Its cards are dropped, so they are neither painted nor
    // rebound while nobody sees them; the grid is emptied but stays for the next opening.
    for (auto* desk : box.desks) discard(desk);
    box.desks.clear();
    if (box.grid) box.grid->setCells(0, 1, {});
    box.place();
    return;
  }
  const auto groupDesks = session::RunningShells::desksOfGroup(desks, group);
  box.deskLayout = connect::deskColumns(room_.columns, room_.width);
  // RunningGroupBox::place() divides by this count.
  box.deskLayout.count = std::max(1, box.deskLayout.count);
  // Desk cards are kept in order and shown again with the desks of this reading.
  while (box.desks.size() > groupDesks.size()) {
    discard(box.desks.back());
    box.desks.pop_back();
  }
  for (std::size_t i = 0; i < groupDesks.size(); ++i) {
    const auto& desk = groupDesks[i];
    std::vector<RunningShell> members;
    // A desk may name members that this reading doesn't hold; they are skipped. The others are
    // copied, since the card outlives the reading.
    for (const auto& id : desk.members)
      if (auto it = byID.find(id); it != byID.end()) members.push_back(*it->second);
    // The closure takes its own copy of the members, and has to do so before they are moved into
    // the card below.
    auto open = [this, desk, members] { openDesk(desk, members); };
    if (i < box.desks.size()) {
      box.desks[i]->rebind(desk, std::move(members), std::move(open));
    } else {
      box.desks.push_back(new RunningDeskCard(desk, std::move(members), kTall, std::move(open), &box));
      box.desks.back()->show();
    }
  }

  // The grid makes cells as they come into view, which may be long after this call. The list is
  // therefore shared by the closures that make and rebind cells, and lives as long as they do.
  auto cells = std::make_shared<std::vector<connect::ShellCell>>(
      connect::shellCells(session::RunningShells::outsideDesks(group.shells, groupDesks)));
  if (!box.grid) box.grid = new CardGrid(kTall, &box, static_cast<int>(connect::kRunningGap));
  const auto actionsFor = [this](const RunningShell& shell) { return cardActions(shell); };
  // Every cell shows new content after a reading, so none is kept by key:
  // each generation's keys differ, and old cells are shown again instead.
  const std::string generation = std::to_string(generation_) + ":";
  box.grid->setCells(
      static_cast<int>(cells->size()), std::max(1, room_.columns),
      [cells, actionsFor](int i, QWidget* parent) -> QWidget* {
        // `i` is a cell's place and not a shell's, as one cell may hold two short cards.
        return new RunningCell((*cells)[static_cast<std::size_t>(i)], actionsFor, parent);
      },
      [generation](int i) { return generation + std::to_string(i); },
      [cells, actionsFor](QWidget* cell, int i) {
        // The cast holds because the closure above is the only maker of this grid's cells. A cell
        // can take any place's content, as rebind() adds or drops cards to match.
        static_cast<RunningCell*>(cell)->rebind((*cells)[static_cast<std::size_t>(i)], actionsFor);
        return true;
      });
  // Last, because the box's height follows from the desk cards and the cells just set.
  box.place();
}

void RunningSection::updateVisible() {
  for (auto* box : groups_)
    if (box->grid) box->grid->updateVisible();
}

std::vector<RunningGroupLine*> RunningSection::groupLines() const {
  std::vector<RunningGroupLine*> lines;
  for (auto* box : groups_) lines.push_back(box->line);
  return lines;
}

std::vector<RunningCard*> RunningSection::cards() const {
  std::vector<RunningCard*> out;
  for (auto* box : groups_) {
    if (!box->grid) continue;
    // Only cells the grid has made are listed, so the card of a shell out of view may be missing.
    for (auto* cell : box->grid->madeCells())
      for (auto* card : static_cast<RunningCell*>(cell)->cards) out.push_back(card);
  }
  return out;
}

std::vector<RunningDeskCard*> RunningSection::deskCards() const {
  std::vector<RunningDeskCard*> out;
  for (auto* box : groups_) out.insert(out.end(), box->desks.begin(), box->desks.end());
  return out;
}

void RunningSection::remove(session::RunningShells& running, const RunningShell& shell) {
  // The model alone changes here; the cards follow with the next reading.
  running.remove(shell);
}

std::function<QSizeF()> leastDeskRoom(const settings::TerminalSettingsStore* store, const QWidget* page) {
  constexpr int kColumns = 40, kRows = 12;
  // The closure works out the size at each call, so it follows later changes of the font or the
  // screen's scale. The store is held as a plain pointer and must outlive the closure. The page is
  // watched: once it is gone, a scale of 1 is used.
  return [store, page = QPointer<const QWidget>(page)] {
    const terminalkit::TerminalSettings settings = store ? store->terminalSettings() : terminalkit::TerminalSettings{};
    const auto size = terminalkit::TerminalGrid::contentSize(
        kColumns, kRows, settings.typeface(), terminalkit::TerminalPreferences::clampedFontSize(settings.fontSize),
        page ? page->devicePixelRatioF() : 1.0);
    return QSizeF(size.width, size.height);
  };
}

void RunningSection::openDesk(const layout::ArrangedDesk& desk, const std::vector<RunningShell>& members) {
  // With every member already open here there is nothing to arrange, so each is opened by itself.
  // They go in reverse, which makes the first member the last one opened.
  if (connect::allOpenHere(members)) {
    for (auto it = members.rbegin(); it != members.rend(); ++it) actions_.openRunning(*it);
    return;
  }
  layout::DeskRoom room;
  room.width = room_.width;
  room.height = room_.height;
  // The minimum is optional; without it the room keeps its default.
  if (room_.minimum) {
    const QSizeF least = room_.minimum();
    room.minimum = {least.width(), least.height()};
  }
  actions_.openDesk(desk, room);
}

}  // namespace norvo::app_hosts

#include "moc_running_section.cpp"
