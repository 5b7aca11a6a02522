// Drawn shapes: box drawing, block elements, shades, braille, powerline
// symbols and the block mosaics of legacy computing, each built as a filled
// path that covers exactly its cell, with line widths and edges on device
// pixels, and cached per renderer.
//
// Cell coordinates: origin at the cell's top-left corner, x to the right, y
// downwards, the cell from (0, 0) to (width, height). Every path fills with
// the non-zero winding rule.
#pragma once

#include <QPainterPath>
#include <QPointF>
#include <cstddef>
#include <unordered_map>
#include <vector>

namespace norvo::app_terminal {

struct DrawnShape {
  QPainterPath path;
  double alpha = 1;  // below 1 for the shades only
};

class TerminalDrawnShapeCache {
 public:
  // More shapes than this at a miss empty the cache whole.
  static constexpr std::size_t kMaxShapes = 4096;

  struct Key {
    char32_t scalar = 0;
    double width = 0, height = 0, thickness = 0, pixel = 0;
    bool operator==(const Key&) const = default;
  };

  // What a shape is built from: the cell (one or two cells wide), one device
  // pixel, and the light and heavy line widths (multiples of the pixel).
  struct Metrics {
    double width = 0, height = 0, pixel = 1, light = 1, heavy = 2;
  };

  // The cached shape for a key; on a miss it is built from the key (nothing
  // for a cell without area).
  const DrawnShape* shape(const Key& key);
  std::size_t size() const { return shapes_.size(); }

  // Light and heavy widths from a line thickness in points.
  static Metrics metricsFor(const Key& key);
  static DrawnShape shape(char32_t scalar, const Metrics& m);

  static QPainterPath boxDrawing(char32_t scalar, const Metrics& m);
  static QPainterPath lines(int up, int right, int down, int left, const Metrics& m);
  static QPainterPath dashes(int count, bool heavy, bool vertical, const Metrics& m);
  static QPainterPath roundedCorner(char32_t scalar, const Metrics& m);
  static QPainterPath diagonals(char32_t scalar, const Metrics& m);
  static QPainterPath blockElement(char32_t scalar, const Metrics& m);
  static QPainterPath braille(char32_t scalar, const Metrics& m);
  static QPainterPath powerline(char32_t scalar, const Metrics& m);
  static QPainterPath legacyComputing(char32_t scalar, const Metrics& m);
  static QPainterPath sextant(char32_t scalar, const Metrics& m);
  static QPainterPath mosaic(char32_t scalar, const Metrics& m);
  static QPainterPath triangles(char32_t scalar, const Metrics& m);
  static QPainterPath eighths(char32_t scalar, const Metrics& m);
  static QPainterPath polygon(const std::vector<QPointF>& unitPoints, const Metrics& m);

 private:
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };
  std::unordered_map<Key, DrawnShape, KeyHash> shapes_;
};

}  // namespace norvo::app_terminal
