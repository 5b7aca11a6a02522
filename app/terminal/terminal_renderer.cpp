#include "app/terminal/terminal_renderer.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace norvo::app_terminal {
namespace {

namespace tk = terminalkit;
using Underline = tk::TerminalStyle::Underline;
using Flags = tk::TerminalStyle::Flags;

// Factor of the line thickness by which a curly underline swings.
constexpr double kCurlySwing = 1.2;
// Strikethrough height as a share of the ascent.
constexpr double kStrikeHeight = 0.62;

// Box drawing, braille and the thin powerline symbols are lines and take the
// glyph colour; blocks, shades and the solid symbols take the shape colour so
// they match backgrounds painted in it.
bool isLineLike(char32_t c) {
  return (c >= 0x2500 && c <= 0x257F) || (c >= 0x2800 && c <= 0x28FF) || (c >= 0xE0B0 && c <= 0xE0BF && (c & 1));
}

QPen linePen(const QColor& color, double width) {
  QPen pen(color, width);
  pen.setCapStyle(Qt::FlatCap);
  return pen;
}

}  // namespace

QColor qColor(const TerminalDrawColor& c) {
  QColor q(tk::redOf(c.rgb), tk::greenOf(c.rgb), tk::blueOf(c.rgb));
  q.setAlphaF(static_cast<float>(std::clamp(c.alpha, 0.0, 1.0)));
  return q;
}

TerminalRenderer::TerminalRenderer(const tk::TerminalTypeface& typeface, double fontSize, double scale)
    : TerminalRenderer(tk::TerminalShaper::make(typeface, fontSize, scale), typeface, scale) {}

TerminalRenderer::TerminalRenderer(tk::TerminalShaper shaper, const tk::TerminalTypeface& typeface, double scale)
    : shaper_(std::move(shaper)), typeface_(typeface), scale_(std::max(1.0, scale)) {}

void TerminalRenderer::drawRow(QPainter& painter, const tk::TerminalLine& line, std::span<const tk::TerminalStyle> styles,
                               const tk::TerminalTheme& theme, const Row& row, double y, double x) {
  const tk::TerminalRowRequest request{row.columns, row.foreground, row.selection, row.cursorColumn,
                                       typeface_.ligatures, minimumContrast_};
  for (const tk::TerminalRowPiece& piece : tk::layoutRow(line, styles, theme.colors(), request, contrast_)) {
    if (!piece.invisible) drawGlyphRun(painter, piece.run, piece.face, piece.glyph, piece.shape, row.columns, y, x);
    if (piece.decorated) drawDecorations(painter, piece, theme.colors(), row.columns, y, x);
  }
}

void TerminalRenderer::drawGlyphRun(QPainter& painter, const tk::TerminalRun& run, int face, TerminalDrawColor glyph,
                                    TerminalDrawColor shape, int columns, double y, double x) {
  const tk::TerminalGlyphRun placed = shaper_.shape(run, face, columns, x, y);
  if (!placed.drawn.empty()) drawShapes(painter, placed, run.wide, glyph, shape, y, x);
  if (placed.glyphs.empty()) return;
  painter.save();
  if (placed.clipped) {
    painter.setClipRect(QRectF(x, y, columns * cellWidth(), cellHeight()), Qt::IntersectClip);
  }
  drawGlyphs(painter, placed, glyph);
  painter.restore();
}

void TerminalRenderer::drawShapes(QPainter& painter, const tk::TerminalGlyphRun& run, bool wide,
                                  TerminalDrawColor glyph, TerminalDrawColor shape, double y, double x) {
  const double span = (wide ? 2 : 1) * cellWidth();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  for (const tk::TerminalDrawnCell& cell : run.drawn) {
    const DrawnShape* s = shapes_.shape({cell.scalar, span, cellHeight(), lineThickness(), pixel()});
    if (s == nullptr) continue;
    TerminalDrawColor color = isLineLike(cell.scalar) ? glyph : shape;
    if (s->alpha < 1) color.alpha *= s->alpha;
    painter.save();
    painter.translate(x + cell.column * cellWidth(), y);
    painter.fillPath(s->path, qColor(color));
    painter.restore();
  }
  painter.restore();
}

const QImage* TerminalRenderer::tinted(const tk::TerminalGlyphImage& image, TerminalDrawColor color) {
  const bool colourGlyph = image.format == tk::TerminalGlyphImage::Format::kColor;
  const QColor q = qColor(color);
  // Colour glyphs keep their own colours; only the text's alpha reaches them.
  const TintKey key{image.serial, colourGlyph ? 0u : static_cast<std::uint32_t>(q.rgba())};
  if (auto it = tinted_.find(key); it != tinted_.end()) return &it->second;
  if (tinted_.size() >= kMaxTinted) tinted_.clear();
  QImage out(image.width, image.height, QImage::Format_ARGB32_Premultiplied);
  if (colourGlyph) {
    for (int row = 0; row < image.height; ++row) {
      std::memcpy(out.scanLine(row), image.pixels.data() + static_cast<std::ptrdiff_t>(row) * image.stride,
                  static_cast<std::size_t>(image.width) * 4);
    }
  } else {
    const int r = q.red(), g = q.green(), b = q.blue(), a = q.alpha();
    for (int row = 0; row < image.height; ++row) {
      auto* dst = reinterpret_cast<QRgb*>(out.scanLine(row));
      const std::uint8_t* src = image.pixels.data() + static_cast<std::ptrdiff_t>(row) * image.stride;
      for (int col = 0; col < image.width; ++col) {
        const int cover = src[col] * a / 255;
        dst[col] = qRgba(r * cover / 255, g * cover / 255, b * cover / 255, cover);
      }
    }
  }
  return &tinted_.emplace(key, std::move(out)).first->second;
}

void TerminalRenderer::drawGlyphs(QPainter& painter, const tk::TerminalGlyphRun& run, TerminalDrawColor color) {
  const QTransform saved = painter.transform();
  // Glyph images are device pixels: place them on whole pixels, unscaled.
  painter.setTransform(QTransform(saved).scale(1 / scale_, 1 / scale_));
  for (const tk::TerminalPlacedGlyph& g : run.glyphs) {
    const tk::TerminalFace& face = run.faces[static_cast<std::size_t>(g.face)];
    const tk::TerminalGlyphImage* image = atlas_.glyph(face, g.glyph, face.size() * g.scale * scale_);
    if (image == nullptr) continue;
    const QImage* picture = tinted(*image, color);
    const double originX = std::round(g.x * scale_), baseline = std::round(g.baseline * scale_);
    if (image->bitmapScale == 1) {
      painter.drawImage(QPointF(originX + image->left, baseline - image->top), *picture);
      continue;
    }
    const double s = image->bitmapScale;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (image->format == tk::TerminalGlyphImage::Format::kColor) painter.setOpacity(painter.opacity() * color.alpha);
    painter.drawImage(QRectF(originX + image->left * s, baseline - image->top * s, image->width * s, image->height * s),
                      *picture);
    painter.restore();
  }
  painter.setTransform(saved);
}

void TerminalRenderer::drawDecorations(QPainter& painter, const tk::TerminalRowPiece& piece,
                                       const tk::TerminalThemeColors& theme, int columns, double y, double x) {
  const tk::TerminalStyle& style = *piece.style;
  const double t = lineThickness();
  const double cw = cellWidth();
  const double x0 = x + piece.run.column * cw;
  const double x1 = x + std::min<double>(columns, piece.run.column + piece.run.width()) * cw;
  const QColor glyph = qColor(piece.glyph);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setBrush(Qt::NoBrush);
  if (style.underline != Underline::kNone) {
    const QColor color = style.underlineColor ? qColor({tk::resolveColor(*style.underlineColor, theme), 1}) : glyph;
    QPen pen = linePen(color, t);
    const double uy = y + ascent() + std::max(1.5 * t, 2.0);
    switch (style.underline) {
      case Underline::kDouble:
        painter.setPen(pen);
        painter.drawLine(QPointF(x0, uy - t), QPointF(x1, uy - t));
        painter.drawLine(QPointF(x0, uy + t), QPointF(x1, uy + t));
        break;
      case Underline::kCurly: {
        QPainterPath wave;
        wave.moveTo(x0, uy);
        bool upwards = true;
        for (double at = x0; at < x1; upwards = !upwards) {
          const double next = std::min(x1, at + cw / 2);
          wave.quadTo(QPointF(at + cw / 4, uy + (upwards ? -kCurlySwing : kCurlySwing) * t), QPointF(next, uy));
          at = next;
        }
        painter.setPen(pen);
        painter.drawPath(wave);
        break;
      }
      case Underline::kDotted:
      case Underline::kDashed:
        // Dash lengths count in pen widths: t on and 2t off, or 4t on and 2t off.
        pen.setDashPattern(style.underline == Underline::kDotted ? QList<qreal>{1, 2} : QList<qreal>{4, 2});
        [[fallthrough]];
      default:
        painter.setPen(pen);
        painter.drawLine(QPointF(x0, uy), QPointF(x1, uy));
        break;
    }
  }
  painter.setPen(linePen(glyph, t));
  if (style.flags.contains(Flags::kStrikethrough)) {
    painter.drawLine(QPointF(x0, y + ascent() * kStrikeHeight), QPointF(x1, y + ascent() * kStrikeHeight));
  }
  if (style.flags.contains(Flags::kOverline)) painter.drawLine(QPointF(x0, y + t / 2), QPointF(x1, y + t / 2));
  painter.restore();
}

void TerminalRenderer::drawOverlay(QPainter& painter, std::string_view text, int column, double y, double x,
                                   bool underlined, const tk::TerminalTheme& theme) {
  if (text.empty()) return;
  const tk::TerminalOverlay overlay = tk::overlayLine(text, column);
  const QRectF box(x + column * cellWidth(), y, overlay.width * cellWidth(), cellHeight());
  painter.save();
  painter.fillRect(box, qColor({theme.colors().background, 1}));
  static const tk::TerminalStyle kDefault;
  Row row;
  row.columns = kUnclipped;
  drawRow(painter, overlay.line, std::span(&kDefault, 1), theme, row, y, x);
  if (underlined) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(linePen(qColor({theme.colors().foreground, 1}), 1.5));
    painter.drawLine(QPointF(box.left(), box.bottom() - 1), QPointF(box.right(), box.bottom() - 1));
  }
  painter.restore();
}

}  // namespace norvo::app_terminal
