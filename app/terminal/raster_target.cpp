#include "app/terminal/raster_target.h"

#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <algorithm>
#include <cmath>

namespace norvo::app_terminal {
namespace {

constexpr double kSnap = 1e-6;

bool whole(double v) { return std::abs(v - std::round(v)) < kSnap; }

// x × a / 255 for each of the four bytes, rounded as Qt's raster engine does.
inline std::uint32_t byteMul(std::uint32_t x, std::uint32_t a) {
  std::uint32_t t = (x & 0xff00ff) * a;
  t = (t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8;
  t &= 0xff00ff;
  x = ((x >> 8) & 0xff00ff) * a;
  x = x + ((x >> 8) & 0xff00ff) + 0x800080;
  x &= 0xff00ff00;
  return x | t;
}

// Premultiplied source over destination.
inline void over(std::uint32_t& d, std::uint32_t s) {
  if (s >= 0xff000000u) {
    d = s;
  } else if (s != 0) {
    d = s + byteMul(d, 255 - (s >> 24));
  }
}

}  // namespace

TerminalCoverage TerminalCoverage::capture(const QRectF& bounds, double scale,
                                           const std::function<void(QPainter&)>& draw) {
  const QRect box = QRectF(bounds.topLeft() * scale, bounds.size() * scale).toAlignedRect().adjusted(-1, -1, 1, 1);
  TerminalCoverage out;
  if (box.isEmpty()) return out;
  QImage image(box.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(0);
  {
    QPainter p(&image);
    p.setTransform(QTransform::fromTranslate(-box.left(), -box.top()).scale(scale, scale));
    draw(p);
  }
  int x0 = box.width(), x1 = -1, y0 = box.height(), y1 = -1;
  for (int y = 0; y < box.height(); ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
    for (int x = 0; x < box.width(); ++x) {
      if ((row[x] >> 24) == 0) continue;
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  }
  if (x1 < 0) return out;
  out.left = box.left() + x0;
  out.top = box.top() + y0;
  out.width = x1 - x0 + 1;
  out.height = y1 - y0 + 1;
  out.alpha.resize(static_cast<std::size_t>(out.width) * out.height);
  for (int y = 0; y < out.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y0 + y));
    for (int x = 0; x < out.width; ++x) {
      out.alpha[static_cast<std::size_t>(y) * out.width + x] = static_cast<std::uint8_t>(row[x0 + x] >> 24);
    }
  }
  return out;
}

std::optional<TerminalRasterTarget> TerminalRasterTarget::open(QPainter& painter, double scale) {
  if (!painter.isActive()) return std::nullopt;
  QPaintEngine* engine = painter.paintEngine();
  if (engine == nullptr || engine->type() != QPaintEngine::Raster) return std::nullopt;
  QPaintDevice* device = engine->paintDevice();
  if (device == nullptr || device->devType() != QInternal::Image) return std::nullopt;
  auto* image = static_cast<QImage*>(device);
  const QImage::Format format = image->format();
  if (format != QImage::Format_ARGB32_Premultiplied && format != QImage::Format_RGB32) return std::nullopt;
  // A shared image would be copied by bits(), behind the painter's back.
  if (!image->isDetached()) return std::nullopt;
  if (painter.opacity() != 1 || painter.compositionMode() != QPainter::CompositionMode_SourceOver) return std::nullopt;
  const QTransform m = painter.deviceTransform();
  if (m.type() > QTransform::TxScale || m.m11() != scale || m.m22() != scale) return std::nullopt;
  if (!whole(m.dx()) || !whole(m.dy())) return std::nullopt;

  QRegion clip(QRect(0, 0, image->width(), image->height()));
  if (const QRegion system = engine->systemClip(); !system.isEmpty()) clip &= system;
  if (painter.hasClipping()) {
    // Rectangular clips only, on whole device pixels.
    if (painter.clipRegion().rectCount() != 1) return std::nullopt;
    const QRectF r = m.mapRect(painter.clipBoundingRect());
    if (!whole(r.left()) || !whole(r.top()) || !whole(r.right()) || !whole(r.bottom())) return std::nullopt;
    clip &= QRect(QPoint(static_cast<int>(std::lround(r.left())), static_cast<int>(std::lround(r.top()))),
                  QPoint(static_cast<int>(std::lround(r.right())) - 1, static_cast<int>(std::lround(r.bottom())) - 1));
  }
  TerminalRasterTarget target;
  target.bits_ = image->bits();
  target.stride_ = image->bytesPerLine();
  target.scale_ = scale;
  target.dx_ = std::round(m.dx());
  target.dy_ = std::round(m.dy());
  target.clips_.assign(clip.begin(), clip.end());
  return target;
}

bool TerminalRasterTarget::onPixels(double x, double y) const { return whole(x * scale_) && whole(y * scale_); }

QPoint TerminalRasterTarget::device(double x, double y) const {
  return QPoint(static_cast<int>(std::lround(x * scale_ + dx_)), static_cast<int>(std::lround(y * scale_ + dy_)));
}

std::uint32_t TerminalRasterTarget::solid(const QColor& color) {
  QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
  pixel.fill(0);
  {
    QPainter p(&pixel);
    p.fillRect(QRect(0, 0, 1, 1), color);
  }
  return reinterpret_cast<const std::uint32_t*>(pixel.constScanLine(0))[0];
}

template <class F>
void TerminalRasterTarget::forEachStretch(QRect box, const QRect& limit, F&& f) {
  box &= limit;
  if (box.isEmpty()) return;
  for (const QRect& c : clips_) {
    const QRect r = box & c;
    if (r.isEmpty()) continue;
    for (int y = r.top(); y <= r.bottom(); ++y) {
      f(reinterpret_cast<std::uint32_t*>(bits_ + static_cast<qsizetype>(y) * stride_), r.left(), r.right() + 1, y);
    }
  }
}

bool TerminalRasterTarget::fill(const QRectF& rect, std::uint32_t premultiplied) {
  const double x0 = rect.left() * scale_, x1 = rect.right() * scale_;
  const double y0 = rect.top() * scale_, y1 = rect.bottom() * scale_;
  if (!whole(x0) || !whole(x1) || !whole(y0) || !whole(y1)) return false;
  if (premultiplied == 0) return true;
  const QRect box(QPoint(static_cast<int>(std::lround(x0 + dx_)), static_cast<int>(std::lround(y0 + dy_))),
                  QPoint(static_cast<int>(std::lround(x1 + dx_)) - 1, static_cast<int>(std::lround(y1 + dy_)) - 1));
  forEachStretch(box, kNoLimit, [&](std::uint32_t* row, int from, int to, int) {
    if (premultiplied >= 0xff000000u) {
      std::fill(row + from, row + to, premultiplied);
    } else {
      for (int x = from; x < to; ++x) over(row[x], premultiplied);
    }
  });
  return true;
}

void TerminalTint::fill(std::uint32_t under) {
  background = under;
  for (int m = 0; m < 256; ++m) {
    overBackground[m] = under;
    over(overBackground[m], source[m]);
  }
}

void TerminalRasterTarget::solidTint(TerminalTint& tint, std::uint32_t premultiplied, std::uint32_t background) {
  tint.source[0] = 0;
  for (int c = 1; c < 256; ++c) tint.source[c] = c == 255 ? premultiplied : byteMul(premultiplied, c);
  tint.fill(background);
}

std::uint32_t TerminalRasterTarget::pixel(QPoint at) const {
  for (const QRect& c : clips_) {
    if (c.contains(at)) return reinterpret_cast<const std::uint32_t*>(bits_ + at.y() * stride_)[at.x()];
  }
  return 0;
}

void TerminalRasterTarget::blendMask(QPoint at, const std::uint8_t* mask, int stride, int width, int height,
                                     const TerminalTint& tint, const QRect& limit) {
  forEachStretch(QRect(at, QSize(width, height)), limit, [&](std::uint32_t* row, int from, int to, int y) {
    const std::uint8_t* m = mask + static_cast<std::ptrdiff_t>(y - at.y()) * stride - at.x();
    // Over the usual destination every value, nothing included, is a
    // lookup; elsewhere a nothing leaves the pixel as it is.
    const std::uint32_t background = tint.background;
    for (int x = from; x < to; ++x) {
      const std::uint32_t d = row[x];
      if (d == background) {
        row[x] = tint.overBackground[m[x]];
      } else if (m[x] != 0) {
        over(row[x], tint.source[m[x]]);
      }
    }
  });
}

void TerminalRasterTarget::blendCoverage(QPoint origin, const TerminalCoverage& coverage, const TerminalTint& tint) {
  if (coverage.alpha.empty()) return;
  blendMask(origin + QPoint(coverage.left, coverage.top), coverage.alpha.data(), coverage.width, coverage.width,
            coverage.height, tint, kNoLimit);
}

void TerminalRasterTarget::blendPixels(QPoint at, const QImage& pixels, const QRect& limit) {
  forEachStretch(QRect(at, pixels.size()), limit, [&](std::uint32_t* row, int from, int to, int y) {
    const auto* s = reinterpret_cast<const std::uint32_t*>(pixels.constScanLine(y - at.y())) - at.x();
    for (int x = from; x < to; ++x) over(row[x], s[x]);
  });
}

}  // namespace norvo::app_terminal
