/*
 * Paints the small tiles, logos and dots as fixed-size widgets. For a host tile, kit::planTile
 * decides what is drawn and how large, and both the widget's size and its painting start from that
 * plan, so the room left around the square fits the badge and dot painted there. The static paint
 * functions do the drawing, which lets a host tile draw an OS logo as its badge and lets other
 * views draw tiles without child widgets. Adaptive colours are kept as they are and resolved at
 * paint time.
 */
#include "app/kit/tiles.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "kit/palette.h"

namespace norvo::app_kit {
namespace {

constexpr double kKeepsDot = 11;
constexpr double kKeepsRing = 2.5;
// How far the dot is pushed past the tile's right and bottom edges; overhang() and paint() must
// use the same value or the dot is cut off.
constexpr double kKeepsShift = 3;
constexpr double kLogoRing = 2;

std::string osArtwork(const std::string& os) { return "os." + os; }

// The artwork's own colour wins where it has one; the fallback serves artwork that names none.
QColor artworkColourOr(const std::string& name, const kit::AdaptiveColour& fallback) {
  return resolved(artworkColour(name).value_or(fallback));
}

QRectF centredSquare(const QRectF& around, double side) {
  return QRectF(around.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
}

QSize ceilSize(double w, double h) { return QSize(static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h))); }

}  // namespace

QPainterPath roundedSquare(const QRectF& rect, double radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

HostTile::HostTile(kit::TileLook look, double size, double radius, bool keeps, QWidget* parent)
    : QWidget(parent), look_(std::move(look)), size_(size), radius_(radius), keeps_(keeps) {
  // Run after size_ and keeps_ are set, since the size and name worked out there come from plan(),
  // which reads both.
  setLook(look_);
  if (keeps_) {
    setToolTip(QString::fromUtf8(kit::kKeepsText.data(), static_cast<qsizetype>(kit::kKeepsText.size())));
    setAccessibleDescription(toolTip());
  }
}

void HostTile::setLook(kit::TileLook look) {
  look_ = std::move(look);
  // The kind is named only while its face shows; under an OS face, or with no kind, the name is
  // cleared so that a reused tile does not keep the former one.
  if (auto kind = look_.face.kind(); kind && !plan().osFace) {
    const std::string_view title = hosts::title(*kind);
    setAccessibleName(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
  } else {
    setAccessibleName(QString());
  }
  // A new look can gain or lose its badge, which changes the overhang and so the widget's size.
  setFixedSize(sizeHint());
  update();
}

kit::TilePlan HostTile::plan() const {
  // An OS without artwork counts as having no logo, so the plan can settle on another face.
  const bool hasLogo = look_.os && hasArtwork(osArtwork(*look_.os));
  return kit::planTile(look_, size_, keeps_, hasLogo);
}

// Half of each ring is added because a pen straddles the edge it follows. The dot needs 3 + 1.25 =
// 4.25, rounded up to 5, at the right and bottom; the badge needs room at the top and right, and
// the right side takes the larger of the two. Nothing reaches past the left.
QMarginsF HostTile::overhang() const {
  const kit::TilePlan p = plan();
  const double badge = p.badge ? p.badgeOffset + kLogoRing / 2 : 0;
  const double dot = p.keepsDot ? kKeepsShift + kKeepsRing / 2 : 0;
  return QMarginsF(0, std::ceil(badge), std::ceil(std::max(badge, dot)), std::ceil(dot));
}

QRectF HostTile::tileRect() const {
  const QMarginsF m = overhang();
  return QRectF(m.left(), m.top(), size_, size_);
}

QSize HostTile::sizeHint() const {
  const QMarginsF m = overhang();
  return ceilSize(size_ + m.left() + m.right(), size_ + m.top() + m.bottom());
}

void HostTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint(painter, tileRect(), look_, radius_, keeps_);
}

// Takes the size from the square's width and draws past the square for the badge and dot, so a
// caller painting many tiles must leave that room itself.
void HostTile::paint(QPainter& painter, const QRectF& tile, const kit::TileLook& look, double radius, bool keeps) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const bool hasLogo = look.os && hasArtwork(osArtwork(*look.os));
  const kit::TilePlan p = kit::planTile(look, tile.width(), keeps, hasLogo);
  const kit::Palette& palette = kit::palette();

  const std::string logo = look.os ? osArtwork(*look.os) : std::string();
  const QColor fill = p.osFace ? artworkColourOr(logo + ".fill", kit::tileFill(look.colour)) : resolved(kit::tileFill(look.colour));
  painter.fillPath(roundedSquare(tile, radius), fill);

  const QColor ink = resolved(kit::tileInk(look.colour));
  if (p.osFace) {
    drawArtwork(painter, centredSquare(tile, p.faceSide), logo, artworkColourOr(logo + ".mark", kit::tileInk(look.colour)));
  } else if (const std::string* glyph = look.face.glyph()) {
    painter.setFont(kitFont(p.glyphSize, QFont::Bold, true));
    painter.setPen(ink);
    painter.drawText(tile, Qt::AlignCenter, QString::fromStdString(*glyph));
  } else {
    // With neither an OS face nor a glyph, the face must hold a kind, which is read here without a
    // check.
    drawArtwork(painter, centredSquare(tile, p.faceSide), "kind." + std::string(hosts::rawValue(*look.face.kind())), ink);
  }

  if (p.badge) {
    // With a side of 16 and an offset of 4, a tile ending at 40 gets a badge from 28 to 44, 4 past
    // the right edge and 4 above the top.
    const QRectF badge(tile.right() - p.badgeSide + p.badgeOffset, tile.top() - p.badgeOffset, p.badgeSide, p.badgeSide);
    OSLogo::paint(painter, badge, *look.os);
  }
  if (p.keepsDot) {
    const QRectF dot(tile.right() - kKeepsDot + kKeepsShift, tile.bottom() - kKeepsDot + kKeepsShift, kKeepsDot, kKeepsDot);
    painter.setPen(QPen(resolved(palette.cardBackground), kKeepsRing));
    painter.setBrush(resolved(palette.success));
    painter.drawEllipse(dot);
  }
  painter.restore();
}

OSLogo::OSLogo(std::string os, double size, QWidget* parent) : QWidget(parent), os_(std::move(os)), size_(size) {
  setFixedSize(sizeHint());
  setAccessibleName(QString());  // decoration only
}

QSize OSLogo::sizeHint() const { return ceilSize(size_, size_); }

void OSLogo::paint(QPainter& painter, const QRectF& box, const std::string& os) {
  const std::string logo = osArtwork(os);
  const kit::Palette& palette = kit::palette();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(artworkColourOr(logo + ".fill", palette.well));
  painter.drawEllipse(box);
  // The mark fills 58% of the circle: a box 50 wide gives it a square of 29.
  drawArtwork(painter, centredSquare(box, 0.58 * box.width()), logo, artworkColourOr(logo + ".mark", palette.primaryText));
  // Drawn last, so the ring lies over the disc's edge.
  painter.setPen(QPen(resolved(palette.cardBackground), kLogoRing));
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(box);
  painter.restore();
}

void OSLogo::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The ring is drawn on the circle's edge; keep it inside the widget.
  const double inset = kLogoRing / 2;
  paint(painter, QRectF(0, 0, size_, size_).adjusted(inset, inset, -inset, -inset), os_);
}

GroupTile::GroupTile(hosts::TileColour colour, double size, std::optional<hosts::CloudProvider> provider, QWidget* parent)
    : QWidget(parent), colour_(colour), size_(size), provider_(provider) {
  setFixedSize(sizeHint());
  if (provider_) {
    const std::string_view label = hosts::title(*provider_);
    setAccessibleName(QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size())));
  }
}

QSize GroupTile::sizeHint() const { return ceilSize(size_, size_); }

void GroupTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF tile(0, 0, size_, size_);
  const QPainterPath base = roundedSquare(tile, 0.28 * size_);
  if (provider_) {
    const std::string name = "provider." + std::string(hosts::rawValue(*provider_));
    painter.fillPath(base, artworkColourOr(name + ".fill", kit::tileFill(colour_)));
    drawArtwork(painter, centredSquare(tile, 0.6 * size_), name, artworkColourOr(name + ".mark", kit::tileInk(colour_)));
    return;
  }
  painter.fillPath(base, resolved(kit::tileFill(colour_)));
  const double cell = 0.2 * size_;
  const double gap = 0.09 * size_;
  // Half the block of four is one cell and half a gap. At size 100 the cells are 20 and the gap 9,
  // so the block is 49 wide and starts at 25.5.
  const QPointF origin = tile.center() - QPointF(cell + gap / 2, cell + gap / 2);
  const QColor ink = resolved(kit::tileInk(colour_));
  QColor faint = ink;
  // Scales the ink's own alpha, so an ink that is already translucent gets fainter still.
  faint.setAlphaF(ink.alphaF() * 0.55f);
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column < 2; ++column) {
      const QRectF r(origin.x() + column * (cell + gap), origin.y() + row * (cell + gap), cell, cell);
      painter.fillPath(roundedSquare(r, 2), row == column ? ink : faint);
    }
  }
}

StatusDot::StatusDot(kit::AdaptiveColour colour, double size, QWidget* parent)
    : QWidget(parent), colour_(colour), size_(size) {
  setFixedSize(sizeHint());
}

void StatusDot::setColour(kit::AdaptiveColour colour) {
  colour_ = colour;
  update();
}

QSize StatusDot::sizeHint() const { return ceilSize(size_, size_); }

void StatusDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(resolved(colour_));
  painter.drawEllipse(QRectF(0, 0, size_, size_));
}

}  // namespace norvo::app_kit

#include "moc_tiles.cpp"
