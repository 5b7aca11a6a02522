/*
 * Draws terminal rows either by blending straight into the painter's image or, where target()
 * yields nothing, through QPainter calls. drawRow lays a line out into coloured pieces, and each
 * piece passes through drawGlyphRun and then drawDecorations; a nullable target pointer picks the
 * path in both. The direct path works from tints and coverages kept in maps that are emptied whole
 * when full, so a reference from one of them is good only until a later miss in the same map. The
 * two paths are meant to match pixel for pixel, so rounding, colour arithmetic or geometry changed
 * in one must change in the other.
 */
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
  // In the powerline range the odd code points are the thin symbols: U+E0B1 passes the test, while
  // U+E0B0 fails it and takes the shape colour.
  return (c >= 0x2500 && c <= 0x257F) || (c >= 0x2800 && c <= 0x28FF) || (c >= 0xE0B0 && c <= 0xE0BF && (c & 1));
}

QPen linePen(const QColor& color, double width) {
  QPen pen(color, width);
  // QPen's default square cap adds half a pen width at both ends. That would push lines past their
  // run's edges and turn a dotted pattern of 1 on and 2 off into 2 on and 1 off.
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

// scale_ is held at 1 or more, so the divisions by it in drawGlyphs and blendGlyphs are sound even
// when the caller passes 0.
TerminalRenderer::TerminalRenderer(tk::TerminalShaper shaper, const tk::TerminalTypeface& typeface, double scale)
    : shaper_(std::move(shaper)), typeface_(typeface), scale_(std::max(1.0, scale)) {}

// An empty result means "use QPainter": direct drawing is switched off, the painter cannot be
// opened as a raster target, or the row starts between device pixels.
std::optional<TerminalRasterTarget> TerminalRenderer::target(QPainter& painter, double x, double y) const {
  if (!direct_) return std::nullopt;
  std::optional<TerminalRasterTarget> t = TerminalRasterTarget::open(painter, scale_);
  // Cached coverages hold for rows that start on whole device pixels.
  if (t && !t->onPixels(x, y)) t.reset();
  return t;
}

void TerminalRenderer::drawRow(QPainter& painter, const tk::TerminalLine& line, std::span<const tk::TerminalStyle> styles,
                               const tk::TerminalTheme& theme, const Row& row, double y, double x) {
  const tk::TerminalRowRequest request{row.columns, row.foreground, row.selection, row.cursorColumn,
                                       typeface_.ligatures, minimumContrast_};
  // One target is opened for the whole row and lent to each piece, so the checks in target() run
  // once per row.
  std::optional<TerminalRasterTarget> direct = target(painter, x, y);
  TerminalRasterTarget* t = direct ? &*direct : nullptr;
  for (const tk::TerminalRowPiece& piece : tk::layoutRow(line, styles, theme.colors(), request, contrast_)) {
    // Invisible text loses only its glyphs; its underline, strikethrough and overline are still
    // drawn, and they go on top of the glyphs.
    if (!piece.invisible) drawGlyphRun(painter, t, piece.run, piece.face, piece.glyph, piece.shape, row.columns, y, x);
    if (piece.decorated) drawDecorations(painter, t, piece, theme.colors(), row.columns, y, x);
  }
}

// Runs are gathered into one pending span, which is filled once the next run cannot extend it.
// With blue on columns 0-3, blue on 3-5 and red on 5-8 (ends exclusive), the second run only moves
// `to` to 5; red then triggers fill(0, 5), and the last fill is (5, 8).
void TerminalRenderer::drawBackgrounds(QPainter& painter, const tk::TerminalLine& line,
                                       std::span<const tk::TerminalStyle> styles, const tk::TerminalThemeColors& theme,
                                       int columns, double y, double x) {
  std::optional<TerminalRasterTarget> direct = target(painter, x, y);
  const double cw = cellWidth();
  auto fill = [&](int from, int to, TerminalDrawColor color) {
    const QRectF rect(x + from * cw, y, (to - from) * cw, cellHeight());
    const QColor q = qColor(color);
    // The target may refuse a fill, and then the same rectangle goes through the painter.
    if (!direct || !direct->fill(rect, solid(q))) painter.fillRect(rect, q);
  };
  std::optional<TerminalDrawColor> pending;
  int from = 0, to = 0;
  for (const tk::TerminalRun& run : line.runs) {
    if (run.column >= columns) continue;
    const auto colors = tk::styleColors(tk::styleAt(styles, run.style), theme);
    // A run without a background leaves `pending` alone, but the gap it makes still ends the span:
    // after blue on 0-3 and nothing on 3-4, blue at column 4 does not equal `to` (3), so a new
    // span starts.
    if (!colors.background) continue;
    const int end = std::min(columns, run.column + run.width());
    if (pending && *pending == *colors.background && run.column == to) {
      to = end;
      continue;
    }
    if (pending) fill(from, to, *pending);
    pending = colors.background;
    from = run.column;
    to = end;
  }
  // The loop fills a span only when a later one replaces it, so the last one is still waiting
  // here.
  if (pending) fill(from, to, *pending);
}

// For callers outside drawRow that hold a single run: it opens its own target and hands over to
// the private overload.
void TerminalRenderer::drawGlyphRun(QPainter& painter, const tk::TerminalRun& run, int face, TerminalDrawColor glyph,
                                    TerminalDrawColor shape, int columns, double y, double x) {
  std::optional<TerminalRasterTarget> direct = target(painter, x, y);
  drawGlyphRun(painter, direct ? &*direct : nullptr, run, face, glyph, shape, columns, y, x);
}

void TerminalRenderer::drawGlyphRun(QPainter& painter, TerminalRasterTarget* target, const tk::TerminalRun& run,
                                    int face, TerminalDrawColor glyph, TerminalDrawColor shape, int columns, double y,
                                    double x) {
  if (target != nullptr) {
    // placed() is given neither position nor screen width, so its result counts from column 0.
    // blendShapes and blendGlyphs must add run.column and cut at `columns` themselves, whereas
    // shape() below receives the position and the width.
    const tk::TerminalGlyphRun& placed = shaper_.placed(run, face);
    if (!placed.drawn.empty()) blendShapes(*target, placed, run, columns, glyph, shape, y, x);
    if (!placed.glyphs.empty()) blendGlyphs(painter, *target, placed, run, columns, glyph, y, x);
    return;
  }
  const tk::TerminalGlyphRun placed = shaper_.shape(run, face, columns, x, y);
  if (!placed.drawn.empty()) drawShapes(painter, placed, run.wide, glyph, shape, y, x);
  if (placed.glyphs.empty()) return;
  painter.save();
  if (placed.clipped) {
    // Intersecting keeps a clip the caller has already set, such as the one around a block cursor;
    // replacing it would let the redrawn row spill out of the cursor cell.
    painter.setClipRect(QRectF(x, y, columns * cellWidth(), cellHeight()), Qt::IntersectClip);
  }
  drawGlyphs(painter, placed, glyph);
  painter.restore();
}

// The shape paths start at the cell's top left corner, so the painter is moved to each cell in
// turn and restored before the next; otherwise the offsets would add up.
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
    // A shape's own alpha multiplies the colour's: a shape at 0.5 in a colour at 0.8 is filled at
    // 0.4.
    if (s->alpha < 1) color.alpha *= s->alpha;
    painter.save();
    painter.translate(x + cell.column * cellWidth(), y);
    painter.fillPath(s->path, qColor(color));
    painter.restore();
  }
  painter.restore();
}

void TerminalRenderer::blendShapes(TerminalRasterTarget& target, const tk::TerminalGlyphRun& placed,
                                   const tk::TerminalRun& run, int columns, TerminalDrawColor glyph,
                                   TerminalDrawColor shape, double y, double x) {
  const double span = (run.wide ? 2 : 1) * cellWidth();
  // The pixel under the run's first cell stands for the background of the whole run and selects
  // the tint. It is read before anything is blended, since afterwards it could hold part of a
  // shape.
  const std::uint32_t under = target.pixel(target.device(x + run.column * cellWidth(), y));
  for (const tk::TerminalDrawnCell& cell : placed.drawn) {
    // Cells are numbered within the run. A cell past the right edge is dropped whole here.
    const int column = cell.column + run.column;
    if (column >= columns) continue;
    const DrawnShape* s = shapes_.shape({cell.scalar, span, cellHeight(), lineThickness(), pixel()});
    if (s == nullptr) continue;
    TerminalDrawColor color = isLineLike(cell.scalar) ? glyph : shape;
    if (s->alpha < 1) color.alpha *= s->alpha;
    target.blendCoverage(target.device(x + column * cellWidth(), y), shapeCoverage(cell.scalar, run.wide, *s),
                         solidTint(qColor(color), under));
  }
}

// The lowest key bit tells wide from narrow, so U+2588 gives 0x4B10 narrow and 0x4B11 wide. Cell
// size and line thickness are left out because they come from this renderer's shaper; anything
// that lets them vary must also empty this map or extend the key.
const TerminalCoverage& TerminalRenderer::shapeCoverage(char32_t scalar, bool wide, const DrawnShape& shape) {
  const std::uint64_t key = static_cast<std::uint64_t>(scalar) << 1 | (wide ? 1 : 0);
  if (auto it = shapeCoverages_.find(key); it != shapeCoverages_.end()) return it->second;
  if (shapeCoverages_.size() >= kMaxCoverages) shapeCoverages_.clear();
  TerminalCoverage coverage =
      TerminalCoverage::capture(shape.path.boundingRect(), scale_, [&](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        // Only the coverage matters, so the path is painted in opaque white; the colour comes in
        // later through solidTint.
        p.fillPath(shape.path, QColor(Qt::white));
      });
  return shapeCoverages_.emplace(key, std::move(coverage)).first->second;
}

// The key has 16 bits per channel, so colours that differ only below 8-bit precision get entries
// of their own.
std::uint32_t TerminalRenderer::solid(const QColor& color) {
  const std::uint64_t key = color.rgba64();
  if (auto it = solids_.find(key); it != solids_.end()) return it->second;
  if (solids_.size() >= kMaxCoverages) solids_.clear();
  return solids_.emplace(key, TerminalRasterTarget::solid(color)).first->second;
}

// Returns a pointer into the cache, to be used before the next call, because a miss on a full
// cache empties it. A colour glyph is keyed with 0 in place of a colour and so has one entry
// whatever the text colour.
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
      // Source rows lie `stride` bytes apart, which need not be four times the width, so the
      // pixels are copied row by row.
      std::memcpy(out.scanLine(row), image.pixels.data() + static_cast<std::ptrdiff_t>(row) * image.stride,
                  static_cast<std::size_t>(image.width) * 4);
    }
  } else {
    const int r = q.red(), g = q.green(), b = q.blue(), a = q.alpha();
    for (int row = 0; row < image.height; ++row) {
      auto* dst = reinterpret_cast<QRgb*>(out.scanLine(row));
      const std::uint8_t* src = image.pixels.data() + static_cast<std::ptrdiff_t>(row) * image.stride;
      for (int col = 0; col < image.width; ++col) {
        // The mask is scaled by the colour's alpha first, then the channels by the result, as
        // premultiplied pixels require. Mask 128 with alpha 128 gives cover 64, and red 200
        // becomes 50. No channel can exceed its cover. glyphTint repeats this arithmetic, integer
        // rounding included.
        const int cover = src[col] * a / 255;
        dst[col] = qRgba(r * cover / 255, g * cover / 255, b * cover / 255, cover);
      }
    }
  }
  return &tinted_.emplace(key, std::move(out)).first->second;
}

// Expects a painter whose unit is one device pixel, with the origin already rounded. `top` counts
// upwards from the baseline, hence the subtraction.
void TerminalRenderer::drawGlyph(QPainter& painter, const tk::TerminalGlyphImage& image, TerminalDrawColor color,
                                 double originX, double baseline) {
  const QImage* picture = tinted(image, color);
  if (image.bitmapScale == 1) {
    painter.drawImage(QPointF(originX + image.left, baseline - image.top), *picture);
    return;
  }
  const double s = image.bitmapScale;
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  // A mask's tint already includes the alpha, so fading it here as well would apply it twice.
  if (image.format == tk::TerminalGlyphImage::Format::kColor) painter.setOpacity(painter.opacity() * color.alpha);
  painter.drawImage(QRectF(originX + image.left * s, baseline - image.top * s, image.width * s, image.height * s),
                    *picture);
  painter.restore();
}

void TerminalRenderer::drawGlyphs(QPainter& painter, const tk::TerminalGlyphRun& run, TerminalDrawColor color) {
  const QTransform saved = painter.transform();
  // Glyph images are device pixels: place them on whole pixels, unscaled.
  painter.setTransform(QTransform(saved).scale(1 / scale_, 1 / scale_));
  for (const tk::TerminalPlacedGlyph& g : run.glyphs) {
    const tk::TerminalFace& face = run.faces[static_cast<std::size_t>(g.face)];
    // The atlas is asked for the size in device pixels: a 13 point face with glyph scale 1 on a
    // backing scale of 2 is fetched at 26.
    const tk::TerminalGlyphImage* image = atlas_.glyph(face, g.glyph, face.size() * g.scale * scale_);
    if (image == nullptr) continue;
    drawGlyph(painter, *image, color, std::round(g.x * scale_), std::round(g.baseline * scale_));
  }
  // Only the transform was changed in this method, so putting it back is enough and no save and
  // restore is needed.
  painter.setTransform(saved);
}

void TerminalRenderer::blendGlyphs(QPainter& painter, TerminalRasterTarget& target, const tk::TerminalGlyphRun& placed,
                                   const tk::TerminalRun& run, int columns, TerminalDrawColor color, double y,
                                   double x) {
  QRect limit = TerminalRasterTarget::kNoLimit;
  if (run.column + run.width() > columns) {
    // QRect's second corner is inclusive, so one pixel is taken off both ways: if the last column
    // ends at device x 800, the limit's right edge is 799. The limit is set only for a run that
    // crosses the right edge.
    limit = QRect(target.device(x, y), target.device(x + columns * cellWidth(), y + cellHeight()) - QPoint(1, 1));
  }
  const QColor q = qColor(color);
  const TerminalTint* tint = nullptr;
  const double dx = x + run.column * metrics().cellWidth;
  const QPoint offset = target.offset();
  const std::vector<const tk::TerminalGlyphImage*>& images = glyphImages(placed);
  for (std::size_t i = 0; i < placed.glyphs.size(); ++i) {
    const tk::TerminalPlacedGlyph& g = placed.glyphs[i];
    const tk::TerminalGlyphImage* image = images[i];
    if (image == nullptr) continue;
    // The position is rounded once, after adding the run's offset. With g.x 0.3, dx 8.4 and scale
    // 2 the sum is 17.4 and lands on 17; rounding the parts would give 1 + 17 = 18 and shift the
    // glyph.
    const double originX = std::round((g.x + dx) * scale_), baseline = std::round((g.baseline + y) * scale_);
    const QPoint origin = QPoint(static_cast<int>(originX), static_cast<int>(baseline)) + offset;
    const bool colourGlyph = image->format == tk::TerminalGlyphImage::Format::kColor;
    if (image->bitmapScale == 1 && !colourGlyph) {
      // The tint is looked up at the first mask glyph and reused for the rest of the run, so a run
      // of nothing but emoji needs none.
      if (tint == nullptr) tint = &glyphTint(q, target.pixel(target.device(x + run.column * cellWidth(), y)));
      target.blendMask(origin + QPoint(image->left, -image->top), image->pixels.data(), image->stride, image->width,
                       image->height, *tint, limit);
    } else if (image->bitmapScale == 1) {
      // Colour glyphs keep their own colours, premultiplied as the image wants.
      target.blendPixels(origin + QPoint(image->left, -image->top), *tinted(*image, color), limit);
    } else if (colourGlyph && color.alpha >= 1) {
      const TerminalPlacedPixels& pixels = scaledColorGlyph(*image);
      target.blendPixels(origin + QPoint(pixels.left, pixels.top), pixels.image, limit);
    } else {
      // Rare (a scaled mask, or a faded emoji): through QPainter, as drawGlyphs would.
      painter.save();
      if (limit != TerminalRasterTarget::kNoLimit) {
        // The clip is given in points and so must be set before the transform below changes the
        // unit to device pixels.
        painter.setClipRect(QRectF(x, y, columns * cellWidth(), cellHeight()), Qt::IntersectClip);
      }
      painter.setTransform(QTransform(painter.transform()).scale(1 / scale_, 1 / scale_));
      // The origin goes in without `offset`, because the painter's own transform already accounts
      // for it.
      drawGlyph(painter, *image, color, originX, baseline);
      painter.restore();
    }
  }
}

// The images are pointers into the atlas and die when it is emptied. The kept list is therefore
// reused only if it came from this atlas, the atlas has not been emptied since, and it has one
// entry per glyph. An entry may be null, which blendGlyphs skips.
const std::vector<const tk::TerminalGlyphImage*>& TerminalRenderer::glyphImages(const tk::TerminalGlyphRun& placed) {
  tk::TerminalGlyphRun::Images& kept = placed.images;
  if (kept.atlas == &atlas_ && kept.emptied == atlas_.emptied() && kept.images.size() == placed.glyphs.size()) {
    return kept.images;
  }
  // Filling may empty the atlas and take earlier images with it; then once
  // more, into the emptied atlas.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::size_t emptied = atlas_.emptied();
    kept.images.clear();
    for (const tk::TerminalPlacedGlyph& g : placed.glyphs) {
      const tk::TerminalFace& face = placed.faces[static_cast<std::size_t>(g.face)];
      kept.images.push_back(atlas_.glyph(face, g.glyph, face.size() * g.scale * scale_));
    }
    // An unchanged counter proves that the pointers gathered in this pass still stand; a changed
    // one means that some may already be gone.
    if (atlas_.emptied() == emptied) break;
  }
  kept.atlas = &atlas_;
  kept.emptied = atlas_.emptied();
  return kept.images;
}

// Builds the premultiplied pixel for each of the 256 mask values: with opaque red 200, mask 51
// gives cover 51 and red 40. The key joins the straight ARGB colour in the upper half with the
// destination pixel in the lower, so the same text over another background gets its own tint.
const TerminalTint& TerminalRenderer::glyphTint(const QColor& q, std::uint32_t under) {
  const std::uint64_t key = static_cast<std::uint64_t>(q.rgba()) << 32 | under;
  if (auto it = glyphTints_.find(key); it != glyphTints_.end()) return *it->second;
  if (glyphTints_.size() >= kMaxCoverages) glyphTints_.clear();
  auto tint = std::make_unique<TerminalTint>();
  const int r = q.red(), g = q.green(), b = q.blue(), a = q.alpha();
  for (int m = 0; m < 256; ++m) {
    const int cover = m * a / 255;
    tint->source[m] = qRgba(r * cover / 255, g * cover / 255, b * cover / 255, cover);
  }
  tint->fill(under);
  return *glyphTints_.emplace(key, std::move(tint)).first->second;
}

// Keyed by the premultiplied colour, so colours that come out equal after premultiplying share one
// tint.
const TerminalTint& TerminalRenderer::solidTint(const QColor& q, std::uint32_t under) {
  const std::uint32_t premultiplied = solid(q);
  const std::uint64_t key = static_cast<std::uint64_t>(premultiplied) << 32 | under;
  if (auto it = solidTints_.find(key); it != solidTints_.end()) return *it->second;
  if (solidTints_.size() >= kMaxCoverages) solidTints_.clear();
  auto tint = std::make_unique<TerminalTint>();
  TerminalRasterTarget::solidTint(*tint, premultiplied, under);
  return *solidTints_.emplace(key, std::move(tint)).first->second;
}

const TerminalPlacedPixels& TerminalRenderer::scaledColorGlyph(const tk::TerminalGlyphImage& image) {
  if (auto it = scaledColorGlyphs_.find(image.serial); it != scaledColorGlyphs_.end()) return it->second;
  if (scaledColorGlyphs_.size() >= kMaxCoverages) scaledColorGlyphs_.clear();
  const double s = image.bitmapScale;
  // Where drawGlyph puts it from an origin on a whole pixel.
  const QRectF rect(image.left * s, -image.top * s, image.width * s, image.height * s);
  // The box is rounded outwards and widened by a pixel on each side to leave room for smoothing.
  // With left 1, width 41 and scale 0.5 the glyph spans 0.5 to 21, so the box starts at -1 and is
  // 23 wide.
  const QRect box = rect.toAlignedRect().adjusted(-1, -1, 1, 1);
  TerminalPlacedPixels out{box.left(), box.top(), QImage(box.size(), QImage::Format_ARGB32_Premultiplied)};
  // A new QImage holds undefined pixels; without clearing, the margin around the glyph would be
  // blended as garbage.
  out.image.fill(0);
  {
    // The inner scope ends this painter before the image is moved into the cache, as a QImage must
    // not be moved away while it is being painted on.
    QPainter p(&out.image);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The colour passed is arbitrary, since tinted() ignores it for colour glyphs.
    p.drawImage(rect.translated(-box.left(), -box.top()), *tinted(image, {0, 1}));
  }
  return scaledColorGlyphs_.emplace(image.serial, std::move(out)).first->second;
}

// Gathers at most three lines (underline, strikethrough, overline), which is what the array holds,
// then draws them in that order. piece.style must not be null; drawRow calls this only for
// decorated pieces.
void TerminalRenderer::drawDecorations(QPainter& painter, TerminalRasterTarget* target,
                                       const tk::TerminalRowPiece& piece, const tk::TerminalThemeColors& theme,
                                       int columns, double y, double x) {
  const tk::TerminalStyle& style = *piece.style;
  const double cw = cellWidth();
  const double x0 = x + piece.run.column * cw;
  const double x1 = x + std::min<double>(columns, piece.run.column + piece.run.width()) * cw;
  const QColor glyph = qColor(piece.glyph);
  std::pair<int, QColor> lines[3];
  int count = 0;
  if (style.underline != Underline::kNone) {
    lines[count++] = {static_cast<int>(style.underline),
                      style.underlineColor ? qColor({tk::resolveColor(*style.underlineColor, theme), 1}) : glyph};
  }
  if (style.flags.contains(Flags::kStrikethrough)) lines[count++] = {kStrikethrough, glyph};
  if (style.flags.contains(Flags::kOverline)) lines[count++] = {kOverline, glyph};
  if (count == 0) return;
  if (target != nullptr) {
    const QPoint origin = target->device(x0, y);
    // The width is the difference of two device positions, so runs of equal column count can
    // differ by a pixel when cells are not whole pixels wide. That is why lineCoverage includes it
    // in its key.
    const int width = target->device(x1, y).x() - origin.x();
    const std::uint32_t under = target->pixel(origin);
    for (int i = 0; i < count; ++i) {
      target->blendCoverage(origin, lineCoverage(lines[i].first, width, x1 - x0), solidTint(lines[i].second, under));
    }
    return;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setBrush(Qt::NoBrush);
  for (int i = 0; i < count; ++i) strokeLine(painter, lines[i].first, lines[i].second, x0, x1, y);
  painter.restore();
}

void TerminalRenderer::strokeLine(QPainter& painter, int kind, const QColor& color, double x0, double x1,
                                  double y) const {
  const double t = lineThickness();
  const double cw = cellWidth();
  QPen pen = linePen(color, t);
  if (kind == kStrikethrough || kind == kOverline) {
    painter.setPen(pen);
    // The stroke is centred on its coordinate, so half the thickness puts the overline's upper
    // edge exactly on the row's top.
    const double ly = kind == kStrikethrough ? y + ascent() * kStrikeHeight : y + t / 2;
    painter.drawLine(QPointF(x0, ly), QPointF(x1, ly));
    return;
  }
  // The underline sits below the baseline by 1.5 thicknesses but at least 2 points: thickness 1
  // gives 2, thickness 2 gives 3. The 1.5 also keeps the upper line of a double underline, which
  // reaches 1.5 thicknesses above `uy`, from crossing the baseline.
  const double uy = y + ascent() + std::max(1.5 * t, 2.0);
  switch (static_cast<Underline>(kind)) {
    case Underline::kDouble:
      painter.setPen(pen);
      painter.drawLine(QPointF(x0, uy - t), QPointF(x1, uy - t));
      painter.drawLine(QPointF(x0, uy + t), QPointF(x1, uy + t));
      break;
    case Underline::kCurly: {
      QPainterPath wave;
      wave.moveTo(x0, uy);
      bool upwards = true;
      // Each pass adds half a cell of wave, up and then down, so a cell holds one full period and
      // neighbouring runs join in phase. With cells 8 wide, a segment is 4 wide with its control
      // point at 2. The curve reaches only half the control point's height, 0.6 thicknesses. The
      // cell width must be above zero or the loop would not advance.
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
      pen.setDashPattern(static_cast<Underline>(kind) == Underline::kDotted ? QList<qreal>{1, 2} : QList<qreal>{4, 2});
      // The pattern has to be on the pen before setPen, which takes a copy; from here on the line
      // is drawn like a plain one.
      [[fallthrough]];
    default:
      painter.setPen(pen);
      painter.drawLine(QPointF(x0, uy), QPointF(x1, uy));
      break;
  }
}

// Draws the line once at the origin in white, so the result can be blended at any row and in any
// colour. The kind fills the key's upper 32 bits and the device width the lower.
const TerminalCoverage& TerminalRenderer::lineCoverage(int kind, int deviceWidth, double width) {
  const std::uint64_t key = static_cast<std::uint64_t>(kind) << 32 | static_cast<std::uint32_t>(deviceWidth);
  if (auto it = lineCoverages_.find(key); it != lineCoverages_.end()) return it->second;
  if (lineCoverages_.size() >= kMaxCoverages) lineCoverages_.clear();
  // An underline can reach below the cell and antialiasing spreads past a stroke's edge, so the
  // captured area extends beyond the cell on all sides.
  const double margin = 4 * lineThickness() + 2;
  TerminalCoverage coverage = TerminalCoverage::capture(
      QRectF(-margin, -margin, width + 2 * margin, cellHeight() + 2 * margin), scale_, [&](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setBrush(Qt::NoBrush);
        strokeLine(p, kind, QColor(Qt::white), 0, width, 0);
      });
  return lineCoverages_.emplace(key, std::move(coverage)).first->second;
}

void TerminalRenderer::drawOverlay(QPainter& painter, std::string_view text, int column, double y, double x,
                                   bool underlined, const tk::TerminalTheme& theme) {
  if (text.empty()) return;
  const tk::TerminalOverlay overlay = tk::overlayLine(text, column);
  const QRectF box(x + column * cellWidth(), y, overlay.width * cellWidth(), cellHeight());
  painter.save();
  // The box must be filled before the text is drawn, as it hides the row content underneath.
  painter.fillRect(box, qColor({theme.colors().background, 1}));
  static const tk::TerminalStyle kDefault;
  Row row;
  // With this width the tests against `columns` in the drawing methods do not cut the overlay, so
  // it may run past the screen's last column.
  row.columns = kUnclipped;
  drawRow(painter, overlay.line, std::span(&kDefault, 1), theme, row, y, x);
  if (underlined) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    // At 1.5 points thick and centred 1 point above the bottom, the line covers 0.25 to 1.75
    // points above it and so stays within the row.
    painter.setPen(linePen(qColor({theme.colors().foreground, 1}), 1.5));
    painter.drawLine(QPointF(box.left(), box.bottom() - 1), QPointF(box.right(), box.bottom() - 1));
  }
  painter.restore();
}

}  // namespace norvo::app_terminal
