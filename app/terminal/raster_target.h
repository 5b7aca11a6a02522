// Drawing straight into the image under a QPainter, for the row renderer's
// many small pieces (glyph masks, cached coverage of shapes and lines,
// background runs), where one QPainter call per piece costs more than the
// pixels it touches.
//
// Every blend here is the arithmetic of Qt's raster engine for source-over
// onto a premultiplied 32-bit image, so a row drawn this way has the same
// bytes as one drawn through QPainter. Coverage of antialiased paths is taken
// from Qt itself, captured once on a transparent image.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QRectF>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QPainter;

namespace norvo::app_terminal {

// Coverage (0 to 255) of something drawn at an origin on a whole device
// pixel, in device pixels from that origin.
struct TerminalCoverage {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<std::uint8_t> alpha;

  // What Qt's antialiased drawing by `draw` covers within `bounds` (points
  // from the origin) at the backing scale. `draw` paints opaque white in
  // points from the origin.
  static TerminalCoverage capture(const QRectF& bounds, double scale, const std::function<void(QPainter&)>& draw);
};

// Premultiplied pixels placed from an origin on a whole device pixel.
struct TerminalPlacedPixels {
  int left = 0, top = 0;
  QImage image;  // Format_ARGB32_Premultiplied
};

// What a colour draws for each coverage value (0 to 255), and what that
// gives over one destination pixel met often (the background under a run).
struct TerminalTint {
  std::uint32_t background = 0;
  std::uint32_t source[256];
  std::uint32_t overBackground[256];
  // Premultiplied sources of each coverage value; `over` is filled from them.
  void fill(std::uint32_t background);
};

class TerminalRasterTarget {
 public:
  // The painter's image, when it is drawn on plainly enough for this: a
  // premultiplied or opaque 32-bit image owned by the painter, a transform
  // of the backing scale and a whole-pixel offset only, full opacity,
  // source-over, and a clip (the painter's and the window system's) of
  // rectangles. None otherwise: the caller then draws through QPainter.
  static std::optional<TerminalRasterTarget> open(QPainter& painter, double scale);

  // Whether a point falls on a whole device pixel, and which. Positions
  // below are device pixels of the image.
  bool onPixels(double x, double y) const;
  QPoint device(double x, double y) const;
  // The device pixel of the point (0, 0).
  QPoint offset() const { return QPoint(static_cast<int>(dx_), static_cast<int>(dy_)); }

  // The premultiplied colour Qt's solid fills blend for `color`.
  static std::uint32_t solid(const QColor& color);

  // A rectangle in points filled with a solid colour; false, drawing
  // nothing, when its edges are not on whole device pixels.
  bool fill(const QRectF& rect, std::uint32_t premultiplied);
  // An 8-bit mask whose value m draws the premultiplied pixel
  // tint.source[m], within `limit` (device pixels) besides the clip. A solid
  // colour through a coverage is the same with the tint of solidTint().
  void blendMask(QPoint at, const std::uint8_t* mask, int stride, int width, int height, const TerminalTint& tint,
                 const QRect& limit);
  void blendCoverage(QPoint origin, const TerminalCoverage& coverage, const TerminalTint& tint);
  // The tint of a solid premultiplied colour through coverage, as Qt's
  // antialiased fills blend it.
  static void solidTint(TerminalTint& tint, std::uint32_t premultiplied, std::uint32_t background);
  // The pixel at a device position; 0 outside the image's clip.
  std::uint32_t pixel(QPoint at) const;
  // Premultiplied pixels over the image.
  void blendPixels(QPoint at, const QImage& pixels, const QRect& limit);

  static constexpr QRect kNoLimit{QPoint(-(1 << 30), -(1 << 30)), QPoint(1 << 30, 1 << 30)};

 private:
  TerminalRasterTarget() = default;
  // Calls f(row pointer, first x, last x exclusive, y) for each clipped
  // horizontal stretch of `box`.
  template <class F>
  void forEachStretch(QRect box, const QRect& limit, F&& f);

  uchar* bits_ = nullptr;
  qsizetype stride_ = 0;
  double scale_ = 1, dx_ = 0, dy_ = 0;
  std::vector<QRect> clips_;
};

}  // namespace norvo::app_terminal
