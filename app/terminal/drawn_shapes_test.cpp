#include "app/terminal/drawn_shapes.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <algorithm>

namespace norvo::app_terminal {
namespace {

using Cache = TerminalDrawnShapeCache;

const Cache::Metrics kCell{8, 17, 0.5, 1, 2};

std::vector<QRectF> rects(const QPainterPath& path) {
  std::vector<QRectF> out;
  for (const QPolygonF& polygon : path.toSubpathPolygons()) out.push_back(polygon.boundingRect());
  return out;
}

// The share of a cell's area the shape covers, rasterized at 8 samples per point.
double coverage(const QPainterPath& path, const QRectF& area) {
  const int k = 8;
  QImage image(static_cast<int>(kCell.width * k), static_cast<int>(kCell.height * k), QImage::Format_Grayscale8);
  image.fill(0);
  QPainter p(&image);
  p.scale(k, k);
  p.fillPath(path, Qt::white);
  p.end();
  double sum = 0, n = 0;
  for (int y = static_cast<int>(area.top() * k); y < static_cast<int>(area.bottom() * k); ++y) {
    for (int x = static_cast<int>(area.left() * k); x < static_cast<int>(area.right() * k); ++x) {
      sum += qGray(image.pixel(x, y)) / 255.0;
      ++n;
    }
  }
  return n > 0 ? sum / n : 0;
}

TEST(DrawnShapes, LightHorizontalIsTwoOverlappingRectangles) {
  const auto r = rects(Cache::shape(U'\u2500', kCell).path);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], QRectF(QPointF(0, 8), QPointF(4.5, 9)));
  EXPECT_EQ(r[1], QRectF(QPointF(3.5, 8), QPointF(8, 9)));
}

TEST(DrawnShapes, ArmsMeet) {
  // A stem meeting a crossbar stops at the crossbar's near edge.
  const auto up = rects(Cache::shape(U'\u2534', kCell).path);
  ASSERT_EQ(up.size(), 3u);
  EXPECT_EQ(up[0], QRectF(QPointF(3.5, 0), QPointF(4.5, 8)));
  // The double cross leaves a cross-shaped gap between four corner pieces.
  const QPainterPath cross = Cache::shape(U'\u256C', kCell).path;
  EXPECT_FALSE(cross.contains(QPointF(4, 8.5)));
  EXPECT_FALSE(cross.contains(QPointF(4, 2)));
  EXPECT_FALSE(cross.contains(QPointF(1, 8.5)));
  EXPECT_TRUE(cross.contains(QPointF(3, 7.5)));   // upper left corner piece
  EXPECT_TRUE(cross.contains(QPointF(5, 9.5)));   // lower right
  // Double down and right: the outer corner from the upper and left lines,
  // the inner from the lower and right ones, neither past the other.
  const QPainterPath corner = Cache::shape(U'\u2554', kCell).path;
  EXPECT_TRUE(corner.contains(QPointF(3, 7.5)));
  EXPECT_TRUE(corner.contains(QPointF(5, 9.5)));
  EXPECT_FALSE(corner.contains(QPointF(2, 7.5)));
  EXPECT_FALSE(corner.contains(QPointF(4, 8.5)));
  EXPECT_FALSE(corner.contains(QPointF(5, 8.5)));
  EXPECT_NEAR(coverage(Cache::shape(U'\u253C', kCell).path, QRectF(0, 0, 8, 17)), (8 + 17 - 1) / (8.0 * 17), 0.01);
}

TEST(DrawnShapes, QuadrupleDashes) {
  const auto r = rects(Cache::shape(U'\u2508', kCell).path);
  ASSERT_EQ(r.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(r[static_cast<std::size_t>(i)], QRectF(0.5 + 2 * i, 8, 1.5, 1));
  }
}

TEST(DrawnShapes, ShadesBrailleAndSextants) {
  const DrawnShape shade = Cache::shape(U'\u2591', kCell);
  EXPECT_EQ(shade.alpha, 0.25);
  EXPECT_EQ(shade.path.boundingRect(), QRectF(0, 0, 8, 17));
  EXPECT_TRUE(Cache::shape(U'\u2800', kCell).path.isEmpty());
  EXPECT_EQ(Cache::shape(U'\u28FF', kCell).path.toSubpathPolygons().size(), 8u);

  const QPainterPath first = Cache::shape(U'\U0001FB00', kCell).path;
  EXPECT_EQ(first.boundingRect(), QRectF(QPointF(0, 0), QPointF(4, 5.5)));
  const QPainterPath last = Cache::shape(U'\U0001FB3B', kCell).path;  // all but the top-left sixth
  EXPECT_EQ(last.toSubpathPolygons().size(), 5u);
  EXPECT_FALSE(last.contains(QPointF(2, 2)));
  EXPECT_TRUE(last.contains(QPointF(6, 2)));
  EXPECT_NEAR(coverage(last, QRectF(0, 0, 8, 17)), 5 / 6.0, 0.03);
}

TEST(DrawnShapes, StrokedShapesStayInTheirCell) {
  for (char32_t c : {U'\u256D', U'\u256E', U'\u256F', U'\u2570', U'\u2571', U'\u2572', U'\u2573', U'\uE0B1',
                     U'\uE0B5', U'\uE0B7', U'\uE0B9'}) {
    SCOPED_TRACE(static_cast<int>(c));
    const QPainterPath path = Cache::shape(c, kCell).path;
    EXPECT_FALSE(path.isEmpty());
    EXPECT_TRUE(QRectF(0, 0, 8, 17).adjusted(-1e-6, -1e-6, 1e-6, 1e-6).contains(path.boundingRect()));
  }
  // The top-left arc leaves the cell at its bottom and right edges through the line centres.
  const QPainterPath arc = Cache::shape(U'\u256D', kCell).path;
  EXPECT_TRUE(arc.contains(QPointF(4, 16.9)));
  EXPECT_TRUE(arc.contains(QPointF(7.9, 8.5)));
  EXPECT_FALSE(arc.contains(QPointF(4, 1)));
  // The diagonal cross is the union of both diagonals: its area is theirs
  // less the crossing, within rasterizing.
  const double both = coverage(Cache::shape(U'\u2573', kCell).path, QRectF(0, 0, 8, 17));
  const double one = coverage(Cache::shape(U'\u2571', kCell).path, QRectF(0, 0, 8, 17));
  EXPECT_LT(both, 2 * one);
  EXPECT_GT(both, 2 * one - 0.02);
}

TEST(DrawnShapes, PowerlineStretchesOverAWideCell) {
  Cache::Metrics wide = kCell;
  wide.width = 16;
  const QPainterPath arrow = Cache::shape(U'\uE0B0', wide).path;
  EXPECT_EQ(arrow.boundingRect(), QRectF(0, 0, 16, 17));
  EXPECT_TRUE(arrow.contains(QPointF(15, 8.5)));
}

TEST(DrawnShapes, CacheEmptiesWholeAtItsLimit) {
  Cache cache;
  const Cache::Key first{U'\u2500', 8, 17, 1, 0.5};
  const DrawnShape* a = cache.shape(first);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(cache.shape(first), a);
  EXPECT_EQ(cache.shape({U'\u2500', 0, 17, 1, 0.5}), nullptr);  // a cell without width
  for (std::size_t i = 1; i < Cache::kMaxShapes; ++i) cache.shape({U'\u2500', 8 + static_cast<double>(i), 17, 1, 0.5});
  EXPECT_EQ(cache.size(), Cache::kMaxShapes);
  cache.shape({U'\u2502', 8, 17, 1, 0.5});
  EXPECT_EQ(cache.size(), 1u);
}

}  // namespace
}  // namespace norvo::app_terminal
