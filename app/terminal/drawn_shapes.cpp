#include "app/terminal/drawn_shapes.h"

#include <QPainterPathStroker>
#include <QRectF>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <functional>

#include "terminalkit/drawn_characters.h"

namespace norvo::app_terminal {
namespace {


constexpr int kNone = 0, kLight = 1, kHeavy = 2, kDouble = 3;

double nearest(double v) { return static_cast<double>(std::llround(v)); }

struct Grid {
  const TerminalDrawnShapeCache::Metrics& m;
  double snap(double v) const { return m.pixel * nearest(v / m.pixel); }
  // Light and heavy lines centred in the cell.
  double lx0() const { return snap((m.width - m.light) / 2); }
  double lx1() const { return lx0() + m.light; }
  double hx0() const { return snap((m.width - m.heavy) / 2); }
  double hx1() const { return hx0() + m.heavy; }
  double ly0() const { return snap((m.height - m.light) / 2); }
  double ly1() const { return ly0() + m.light; }
  double hy0() const { return snap((m.height - m.heavy) / 2); }
  double hy1() const { return hy0() + m.heavy; }
};

QPainterPath winding() {
  QPainterPath p;
  p.setFillRule(Qt::WindingFill);
  return p;
}

void addRect(QPainterPath& p, double x0, double y0, double x1, double y1) {
  p.addRect(QRectF(x0, y0, x1 - x0, y1 - y0));
}

// An open path stroked into an outline of the light width, cut to the cell.
QPainterPath strokedInCell(const QPainterPath& open, const TerminalDrawnShapeCache::Metrics& m) {
  QPainterPathStroker stroker;
  stroker.setWidth(m.light);
  stroker.setCapStyle(Qt::FlatCap);
  stroker.setJoinStyle(Qt::MiterJoin);
  stroker.setMiterLimit(10);
  QPainterPath cell = winding();
  cell.addRect(QRectF(0, 0, m.width, m.height));
  QPainterPath out = stroker.createStroke(open).intersected(cell);
  out.setFillRule(Qt::WindingFill);
  return out;
}

QPainterPath closedPolygon(std::initializer_list<QPointF> points) {
  QPainterPath p = winding();
  auto it = points.begin();
  p.moveTo(*it);
  for (++it; it != points.end(); ++it) p.lineTo(*it);
  p.closeSubpath();
  return p;
}

QPainterPath openPolyline(std::initializer_list<QPointF> points) {
  QPainterPath p;
  auto it = points.begin();
  p.moveTo(*it);
  for (++it; it != points.end(); ++it) p.lineTo(*it);
  return p;
}

// Half an ellipse about the vertical line x = cx, from its top to its
// bottom; to the right of it when `right`.
QPainterPath halfEllipse(double cx, double cy, double a, double b, bool right, bool closed) {
  QPainterPath p = closed ? winding() : QPainterPath();
  const QRectF box(cx - a, cy - b, 2 * a, 2 * b);
  if (right) {
    p.moveTo(cx, cy - b);
    p.arcTo(box, 90, -180);
  } else {
    p.moveTo(cx, cy + b);
    p.arcTo(box, 270, -180);
  }
  if (closed) p.closeSubpath();
  return p;
}

}  // namespace

std::size_t TerminalDrawnShapeCache::KeyHash::operator()(const Key& k) const {
  // -0 hashes as 0, as it compares equal.
  auto h = [](double v) { return std::hash<double>()(v == 0 ? 0.0 : v); };
  std::size_t s = std::hash<char32_t>()(k.scalar);
  for (double v : {k.width, k.height, k.thickness, k.pixel}) s = s * 1000003u ^ h(v);
  return s;
}

TerminalDrawnShapeCache::Metrics TerminalDrawnShapeCache::metricsFor(const Key& key) {
  const double p = key.pixel;
  const double light = std::max(nearest(key.thickness / p) * p, p);
  const double heavy = std::max(nearest(2 * key.thickness / p) * p, light + p);
  return {key.width, key.height, p, light, heavy};
}

const DrawnShape* TerminalDrawnShapeCache::shape(const Key& key) {
  if (auto it = shapes_.find(key); it != shapes_.end()) return &it->second;
  if (!(key.pixel > 0 && key.width > 0 && key.height > 0)) return nullptr;
  DrawnShape built = shape(key.scalar, metricsFor(key));
  if (shapes_.size() >= kMaxShapes) shapes_.clear();
  return &shapes_.emplace(key, std::move(built)).first->second;
}

DrawnShape TerminalDrawnShapeCache::shape(char32_t c, const Metrics& m) {
  if (c >= 0x2500 && c <= 0x257F) return {boxDrawing(c, m)};
  if (c >= 0x2591 && c <= 0x2593) {
    QPainterPath p = winding();
    p.addRect(QRectF(0, 0, m.width, m.height));
    return {p, (c - 0x2590) * 0.25};
  }
  if (c >= 0x2580 && c <= 0x259F) return {blockElement(c, m)};
  if (c >= 0x2800 && c <= 0x28FF) return {braille(c, m)};
  if (c >= 0xE0B0 && c <= 0xE0BF) return {powerline(c, m)};
  if (c >= 0x1FB00 && c <= 0x1FB8B) return {legacyComputing(c, m)};
  return {winding()};
}

QPainterPath TerminalDrawnShapeCache::boxDrawing(char32_t c, const Metrics& m) {
  if (c >= 0x2504 && c <= 0x250B) return dashes(c <= 0x2507 ? 3 : 4, c & 1, c & 2, m);
  if (c >= 0x254C && c <= 0x254F) return dashes(2, c & 1, c & 2, m);
  if (c >= 0x256D && c <= 0x2570) return roundedCorner(c, m);
  if (c >= 0x2571 && c <= 0x2573) return diagonals(c, m);
  const terminalkit::TerminalBoxArms a = terminalkit::boxArms(c);
  return lines(static_cast<int>(a.up), static_cast<int>(a.right), static_cast<int>(a.down),
               static_cast<int>(a.left), m);
}

QPainterPath TerminalDrawnShapeCache::lines(int up, int right, int down, int left, const Metrics& m) {
  const Grid g{m};
  const double L = m.light, W = m.width, H = m.height;
  const double lx0 = g.lx0(), lx1 = g.lx1(), ly0 = g.ly0(), ly1 = g.ly1();

  // Where the vertical arms stop: a stem meeting a crossbar stops at its near edge.
  double uEnd = ly1, dStart = ly0;
  if (left == kHeavy || right == kHeavy) {
    uEnd = g.hy1();
    dStart = g.hy0();
  } else if (up != down && left == right) {
    uEnd = left == kNone ? ly1 : ly0;
    dStart = left == kNone ? ly0 : ly1;
  } else if (left == kDouble || right == kDouble) {
    uEnd = ly1 + L;
    dStart = ly0 - L;
  }
  double lEnd = lx1, rStart = lx0;
  if (up == kHeavy || down == kHeavy) {
    lEnd = g.hx1();
    rStart = g.hx0();
  } else if (up == down && left != right) {
    lEnd = up == kNone ? lx1 : lx0;
    rStart = up == kNone ? lx0 : lx1;
  } else if (up == kDouble || down == kDouble) {
    lEnd = lx1 + L;
    rStart = lx0 - L;
  }

  QPainterPath p = winding();
  switch (up) {
    case kLight: addRect(p, lx0, 0, lx1, uEnd); break;
    case kHeavy: addRect(p, g.hx0(), 0, g.hx1(), uEnd); break;
    case kDouble:
      addRect(p, lx0 - L, 0, lx0, left == kDouble ? ly0 : uEnd);
      addRect(p, lx1, 0, lx1 + L, right == kDouble ? ly0 : uEnd);
      break;
  }
  switch (down) {
    case kLight: addRect(p, lx0, dStart, lx1, H); break;
    case kHeavy: addRect(p, g.hx0(), dStart, g.hx1(), H); break;
    case kDouble:
      addRect(p, lx0 - L, left == kDouble ? ly1 : dStart, lx0, H);
      addRect(p, lx1, right == kDouble ? ly1 : dStart, lx1 + L, H);
      break;
  }
  switch (left) {
    case kLight: addRect(p, 0, ly0, lEnd, ly1); break;
    case kHeavy: addRect(p, 0, g.hy0(), lEnd, g.hy1()); break;
    case kDouble:
      addRect(p, 0, ly0 - L, up == kDouble ? lx0 : lEnd, ly0);
      addRect(p, 0, ly1, down == kDouble ? lx0 : lEnd, ly1 + L);
      break;
  }
  switch (right) {
    case kLight: addRect(p, rStart, ly0, W, ly1); break;
    case kHeavy: addRect(p, rStart, g.hy0(), W, g.hy1()); break;
    case kDouble:
      addRect(p, up == kDouble ? lx1 : rStart, ly0 - L, W, ly0);
      addRect(p, down == kDouble ? lx1 : rStart, ly1, W, ly1 + L);
      break;
  }
  return p;
}

QPainterPath TerminalDrawnShapeCache::dashes(int count, bool heavy, bool vertical, const Metrics& m) {
  const Grid g{m};
  const double len = vertical ? m.height : m.width;
  const double across = vertical ? m.width : m.height;
  const double t = heavy ? m.heavy : m.light;
  const double period = len / count;
  const double gap = std::max(g.snap(len / count / 3), m.pixel);
  const double offset = g.snap((across - t) / 2);
  QPainterPath p = winding();
  for (int i = 0; i < count; ++i) {
    const double start = g.snap(i * period + gap / 2);
    const double end = g.snap((i + 1) * period - gap / 2);
    const double length = std::max(end, start + m.pixel) - start;
    p.addRect(vertical ? QRectF(offset, start, t, length) : QRectF(start, offset, length, t));
  }
  return p;
}

QPainterPath TerminalDrawnShapeCache::roundedCorner(char32_t c, const Metrics& m) {
  const Grid g{m};
  const double cx = g.lx0() + m.light / 2, cy = g.ly0() + m.light / 2;
  const double r = std::min({cx, m.width - cx, cy, m.height - cy});
  const double vEnd = (c == 0x256D || c == 0x256E) ? m.height : 0;
  const double hEnd = (c == 0x256D || c == 0x2570) ? m.width : 0;
  const double sy = vEnd > cy ? 1 : -1, sx = hEnd > cx ? 1 : -1;
  // The arc tangent to the vertical line down to the centre and the
  // horizontal line out from it.
  QPainterPath open;
  open.moveTo(cx, vEnd);
  open.lineTo(cx, cy + sy * r);
  const double start = sx > 0 ? 180 : 0, end = sy > 0 ? 90 : -90;
  double sweep = end - start;
  if (sweep <= -180) sweep += 360;
  if (sweep > 180) sweep -= 360;
  open.arcTo(QRectF(cx + sx * r - r, cy + sy * r - r, 2 * r, 2 * r), start, sweep);
  open.lineTo(hEnd, cy);
  return strokedInCell(open, m);
}

QPainterPath TerminalDrawnShapeCache::diagonals(char32_t c, const Metrics& m) {
  const QPainterPath rising = strokedInCell(openPolyline({{m.width, 0}, {0, m.height}}), m);
  const QPainterPath falling = strokedInCell(openPolyline({{0, 0}, {m.width, m.height}}), m);
  if (c == 0x2571) return rising;
  if (c == 0x2572) return falling;
  QPainterPath both = rising.united(falling);
  both.setFillRule(Qt::WindingFill);
  return both;
}

QPainterPath TerminalDrawnShapeCache::blockElement(char32_t c, const Metrics& m) {
  const Grid g{m};
  const double W = m.width, H = m.height;
  const double sw = g.snap(W), sh = g.snap(H), hw = g.snap(W / 2), hh = g.snap(H / 2);
  QPainterPath p = winding();
  auto quadrants = [&](bool ul, bool ur, bool ll, bool lr) {
    if (ul) addRect(p, 0, 0, hw, hh);
    if (ur) addRect(p, hw, 0, sw, hh);
    if (ll) addRect(p, 0, hh, hw, sh);
    if (lr) addRect(p, hw, hh, sw, sh);
  };
  if (c == 0x2580) addRect(p, 0, 0, sw, hh);
  else if (c >= 0x2581 && c <= 0x2588) addRect(p, 0, g.snap(H * (1 - (c - 0x2580) / 8.0)), sw, sh);
  else if (c >= 0x2589 && c <= 0x258F) addRect(p, 0, 0, g.snap(W * (0x2590 - c) / 8.0), sh);
  else if (c == 0x2590) addRect(p, hw, 0, sw, sh);
  else if (c == 0x2594) addRect(p, 0, 0, sw, g.snap(H / 8));
  else if (c == 0x2595) addRect(p, g.snap(7 * W / 8), 0, sw, sh);
  else if (c == 0x2596) quadrants(false, false, true, false);
  else if (c == 0x2597) quadrants(false, false, false, true);
  else if (c == 0x2598) quadrants(true, false, false, false);
  else if (c == 0x2599) quadrants(true, false, true, true);
  else if (c == 0x259A) quadrants(true, false, false, true);
  else if (c == 0x259B) quadrants(true, true, true, false);
  else if (c == 0x259C) quadrants(true, true, false, true);
  else if (c == 0x259D) quadrants(false, true, false, false);
  else if (c == 0x259E) quadrants(false, true, true, false);
  else if (c == 0x259F) quadrants(false, true, true, true);
  return p;
}

QPainterPath TerminalDrawnShapeCache::braille(char32_t c, const Metrics& m) {
  const Grid g{m};
  const double dx = m.width / 2, dy = m.height / 4;
  const double d = std::max(g.snap(std::min(dx, dy) * 0.6), m.pixel), r = d / 2;
  static constexpr int kSlots[8][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {0, 3}, {1, 3}};
  QPainterPath p = winding();
  for (int bit = 0; bit < 8; ++bit) {
    if (!((c & 0xFF) & (1u << bit))) continue;
    const double x = g.snap((kSlots[bit][0] + 0.5) * dx - r), y = g.snap((kSlots[bit][1] + 0.5) * dy - r);
    p.addEllipse(QRectF(x, y, d, d));
  }
  return p;
}

QPainterPath TerminalDrawnShapeCache::powerline(char32_t c, const Metrics& m) {
  const double W = m.width, H = m.height, L = m.light;
  switch (c) {
    case 0xE0B0: return closedPolygon({{0, 0}, {W, H / 2}, {0, H}});
    case 0xE0B1: return strokedInCell(openPolyline({{0, 0}, {W, H / 2}, {0, H}}), m);
    case 0xE0B2: return closedPolygon({{W, 0}, {0, H / 2}, {W, H}});
    case 0xE0B3: return strokedInCell(openPolyline({{W, 0}, {0, H / 2}, {W, H}}), m);
    case 0xE0B4: return halfEllipse(0, H / 2, W, H / 2, true, true);
    case 0xE0B5: return strokedInCell(halfEllipse(0, H / 2, W - L / 2, H / 2 - L / 2, true, false), m);
    case 0xE0B6: return halfEllipse(W, H / 2, W, H / 2, false, true);
    case 0xE0B7: return strokedInCell(halfEllipse(W, H / 2, W - L / 2, H / 2 - L / 2, false, false), m);
    case 0xE0B8: return closedPolygon({{0, 0}, {W, H}, {0, H}});
    case 0xE0B9:
    case 0xE0BF: return strokedInCell(openPolyline({{0, 0}, {W, H}}), m);
    case 0xE0BA: return closedPolygon({{W, 0}, {W, H}, {0, H}});
    case 0xE0BB:
    case 0xE0BD: return strokedInCell(openPolyline({{0, H}, {W, 0}}), m);
    case 0xE0BC: return closedPolygon({{0, 0}, {W, 0}, {0, H}});
    case 0xE0BE: return closedPolygon({{0, 0}, {W, 0}, {W, H}});
  }
  return winding();
}

QPainterPath TerminalDrawnShapeCache::legacyComputing(char32_t c, const Metrics& m) {
  if (c <= 0x1FB3B) return sextant(c, m);
  if (c <= 0x1FB67) return mosaic(c, m);
  if (c <= 0x1FB6F) return triangles(c, m);
  return eighths(c, m);
}

QPainterPath TerminalDrawnShapeCache::sextant(char32_t c, const Metrics& m) {
  const Grid g{m};
  const int k = static_cast<int>(c - 0x1FB00);
  // Patterns 21 and 42, the left and right halves, are block elements.
  const int pattern = k + 1 + (k >= 20 ? 1 : 0) + (k >= 40 ? 1 : 0);
  QPainterPath p = winding();
  for (int bit = 0; bit < 6; ++bit) {
    if (!(pattern & (1 << bit))) continue;
    const double column = bit % 2, row = bit / 2;
    addRect(p, g.snap(m.width * column / 2), g.snap(m.height * row / 3), g.snap(m.width * (column / 2 + 0.5)),
            g.snap(m.height * (row / 3 + 1.0 / 3)));
  }
  return p;
}

QPainterPath TerminalDrawnShapeCache::mosaic(char32_t c, const Metrics& m) {
  static const QPointF kPoints[10] = {{0, 0},       {0.5, 0},     {1, 0}, {0, 1.0 / 3}, {1, 1.0 / 3},
                                      {0, 2.0 / 3}, {1, 2.0 / 3}, {0, 1}, {0.5, 1},     {1, 1}};
  // Side point, then the line's two points, for U+1FB3C onwards.
  static constexpr int kTable[44][3] = {
      {7, 5, 8}, {7, 5, 9}, {7, 3, 8}, {7, 3, 9}, {7, 0, 8}, {9, 3, 1}, {9, 3, 2}, {9, 5, 1}, {9, 5, 2},
      {9, 7, 1}, {9, 5, 4}, {9, 8, 6}, {9, 7, 6}, {9, 8, 4}, {9, 7, 4}, {9, 8, 2}, {7, 1, 4}, {7, 0, 4},
      {7, 1, 6}, {7, 0, 6}, {7, 1, 9}, {7, 3, 6}, {2, 5, 8}, {2, 5, 9}, {2, 3, 8}, {2, 3, 9}, {2, 0, 8},
      {0, 3, 1}, {0, 3, 2}, {0, 5, 1}, {0, 5, 2}, {0, 7, 1}, {0, 5, 4}, {0, 8, 6}, {0, 7, 6}, {0, 8, 4},
      {0, 7, 4}, {0, 8, 2}, {2, 1, 4}, {2, 0, 4}, {2, 1, 6}, {2, 0, 6}, {2, 1, 9}, {2, 3, 6}};
  const auto& row = kTable[c - 0x1FB3C];
  const QPointF s = kPoints[row[0]], a = kPoints[row[1]], b = kPoints[row[2]];
  auto cross = [&](QPointF h) { return (b.x() - a.x()) * (h.y() - a.y()) - (b.y() - a.y()) * (h.x() - a.x()); };
  const double side = cross(s);
  static const QPointF kCorners[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  std::vector<QPointF> points;
  for (int i = 0; i < 4; ++i) {
    const QPointF h = kCorners[i], n = kCorners[(i + 1) % 4];
    const double dh = cross(h), dn = cross(n);
    if (dh == 0 || (dh > 0) == (side > 0)) points.push_back(h);
    if (dh != 0 && dn != 0 && (dh > 0) != (dn > 0)) points.push_back(h + (n - h) * (dh / (dh - dn)));
  }
  return polygon(points, m);
}

QPainterPath TerminalDrawnShapeCache::triangles(char32_t c, const Metrics& m) {
  const QPointF mid(0.5, 0.5);
  switch (c) {
    case 0x1FB68: return polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}, mid}, m);
    case 0x1FB69: return polygon({{0, 0}, mid, {1, 0}, {1, 1}, {0, 1}}, m);
    case 0x1FB6A: return polygon({{0, 0}, {1, 0}, mid, {1, 1}, {0, 1}}, m);
    case 0x1FB6B: return polygon({{0, 0}, {1, 0}, {1, 1}, mid, {0, 1}}, m);
    case 0x1FB6C: return polygon({{0, 0}, mid, {0, 1}}, m);
    case 0x1FB6D: return polygon({{0, 0}, {1, 0}, mid}, m);
    case 0x1FB6E: return polygon({{1, 0}, {1, 1}, mid}, m);
    default: return polygon({{0, 1}, {1, 1}, mid}, m);
  }
}

QPainterPath TerminalDrawnShapeCache::eighths(char32_t c, const Metrics& m) {
  const Grid g{m};
  const double W = m.width, H = m.height;
  QPainterPath p = winding();
  auto across = [&](int e) { addRect(p, g.snap(W * (e - 1) / 8), 0, g.snap(W * e / 8), g.snap(H)); };
  auto down = [&](int e) { addRect(p, 0, g.snap(H * (e - 1) / 8), g.snap(W), g.snap(H * e / 8)); };
  static constexpr int kSteps[5] = {2, 3, 5, 6, 7};
  if (c >= 0x1FB70 && c <= 0x1FB75) across(static_cast<int>(c - 0x1FB70) + 2);
  else if (c >= 0x1FB76 && c <= 0x1FB7B) down(static_cast<int>(c - 0x1FB76) + 2);
  else if (c == 0x1FB7C) { across(1); down(8); }
  else if (c == 0x1FB7D) { across(1); down(1); }
  else if (c == 0x1FB7E) { across(8); down(1); }
  else if (c == 0x1FB7F) { across(8); down(8); }
  else if (c == 0x1FB80) { down(1); down(8); }
  else if (c == 0x1FB81) { for (int e : {1, 3, 5, 8}) down(e); }
  else if (c >= 0x1FB82 && c <= 0x1FB86) addRect(p, 0, 0, g.snap(W), g.snap(H * kSteps[c - 0x1FB82] / 8));
  else if (c >= 0x1FB87 && c <= 0x1FB8B) addRect(p, g.snap(W * (1 - kSteps[c - 0x1FB87] / 8.0)), 0, g.snap(W), g.snap(H));
  return p;
}

QPainterPath TerminalDrawnShapeCache::polygon(const std::vector<QPointF>& unit, const Metrics& m) {
  const Grid g{m};
  QPainterPath p = winding();
  for (std::size_t i = 0; i < unit.size(); ++i) {
    const QPointF at(g.snap(unit[i].x() * m.width), g.snap(unit[i].y() * m.height));
    if (i == 0) p.moveTo(at);
    else p.lineTo(at);
  }
  if (!unit.empty()) p.closeSubpath();
  return p;
}

}  // namespace norvo::app_terminal
