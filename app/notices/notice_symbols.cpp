/*
 * Draws the notice symbols as vector paths on one grid, so that they take any size and colour.
 * drawNoticeSymbol() maps the grid onto the box, then picks a branch by name: solid shapes are
 * filled, the others are stroked through strokeNoticeLines(). The painter is saved first and
 * restored last, so the branches may change pen, brush and transform freely.
 */
#include "app/notices/notice_symbols.h"

#include <QPainterPath>
#include <array>

namespace norvo::app_notices {
namespace {

// Kept in step with the branches of drawNoticeSymbol(): a name listed here without a branch would
// count as known and draw nothing.
constexpr std::array<std::string_view, 8> kNoticeSymbolNames = {
    "bell", "bell.badge", "text.bubble", "hand.raised", "checkmark", "xmark", "bolt", "bolt.horizontal"};

// Every drawing is made on a 24 by 24 grid and scaled into its box.
QPainterPath bellPath() {
  QPainterPath p;
  p.moveTo(12, 3);
  p.cubicTo(8.2, 3, 6, 5.8, 6, 9.5);
  p.lineTo(6, 13.5);
  p.lineTo(4, 17);
  p.lineTo(20, 17);
  p.lineTo(18, 13.5);
  p.lineTo(18, 9.5);
  p.cubicTo(18, 5.8, 15.8, 3, 12, 3);
  p.closeSubpath();
  // The clapper spans 17.5 to 21.7, just clear of the bell's base at 17.
  p.addEllipse(QPointF(12, 19.6), 2.1, 2.1);
  return p;
}

QPainterPath boltPath() {
  QPainterPath p;
  p.moveTo(13.5, 2);
  p.lineTo(5, 13.5);
  p.lineTo(11, 13.5);
  p.lineTo(10, 22);
  p.lineTo(19, 10);
  p.lineTo(13, 10);
  p.closeSubpath();
  return p;
}

// The width is in grid units and shrinks with the symbol: 2 becomes 1 in a box of 12.
void strokeNoticeLines(QPainter& painter, const QPainterPath& path, const QColor& colour, double width) {
  painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
}

}  // namespace

bool hasNoticeSymbol(std::string_view name) {
  return std::find(kNoticeSymbolNames.begin(), kNoticeSymbolNames.end(), name) != kNoticeSymbolNames.end();
}

void drawNoticeSymbol(QPainter& painter, const QRectF& box, std::string_view name, const QColor& first,
                      const QColor& second) {
  const double side = std::min(box.width(), box.height());
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Moved before scaling, so the offset is in the caller's units. A box of 30 by 20 gives a side
  // of 20, starting 5 in from the left.
  painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
  painter.scale(side / 24, side / 24);
  painter.setPen(Qt::NoPen);
  if (name == "bell" || name == "bell.badge") {
    painter.setBrush(name == "bell" ? first : second);
    painter.drawPath(bellPath());
    if (name == "bell.badge") {
      painter.setBrush(first);
      painter.drawEllipse(QPointF(18.5, 5), 4, 4);
    }
  } else if (name == "text.bubble") {
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(3, 4, 18, 13), 4, 4);
    // The tail starts and ends on the bubble's lower edge, 4 + 13 = 17.
    bubble.moveTo(7, 17);
    bubble.lineTo(6, 21.5);
    bubble.lineTo(11.5, 17);
    strokeNoticeLines(painter, bubble, first, 2);
    QPainterPath lines;
    lines.moveTo(7, 9);
    lines.lineTo(17, 9);
    lines.moveTo(7, 12.5);
    lines.lineTo(14, 12.5);
    strokeNoticeLines(painter, lines, first, 1.8);
  } else if (name == "hand.raised") {
    QPainterPath hand;
    for (double x : {7.5, 10.5, 13.5, 16.5}) {
      hand.moveTo(x, 12);
      // The two outer fingers stop at 6, the inner ones reach 4.
      hand.lineTo(x, x == 7.5 || x == 16.5 ? 6 : 4);
    }
    hand.moveTo(7.5, 12);
    hand.lineTo(7.5, 15);
    hand.cubicTo(7.5, 19, 9.5, 21, 12.5, 21);
    hand.cubicTo(16, 21, 18.5, 18, 19.5, 14);
    hand.lineTo(20.5, 11);
    hand.moveTo(16.5, 12);
    hand.lineTo(16.5, 14.5);
    strokeNoticeLines(painter, hand, first, 2.2);
  } else if (name == "checkmark") {
    QPainterPath check;
    check.moveTo(5, 12.5);
    check.lineTo(10, 17.5);
    check.lineTo(19, 6.5);
    strokeNoticeLines(painter, check, first, 2.6);
  } else if (name == "xmark") {
    QPainterPath x;
    x.moveTo(6, 6);
    x.lineTo(18, 18);
    x.moveTo(18, 6);
    x.lineTo(6, 18);
    strokeNoticeLines(painter, x, first, 2.6);
  } else if (name == "bolt") {
    painter.setBrush(first);
    painter.drawPath(boltPath());
  } else if (name == "bolt.horizontal") {
    painter.setBrush(first);
    // Turns the bolt about the grid's centre, so it stays in the box: its tip at (13.5, 2) lands
    // at (22, 13.5).
    painter.translate(12, 12);
    painter.rotate(90);
    painter.translate(-12, -12);
    painter.drawPath(boltPath());
  }
  painter.restore();
}

}  // namespace norvo::app_notices
