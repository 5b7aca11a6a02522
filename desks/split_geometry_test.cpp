// The split's lengths, dividers and handles, and the fractions drags and
// double-clicks give.
#include "desks/split_geometry.h"

#include <gtest/gtest.h>

namespace norvo::desks {
namespace {

using G = SplitGeometry;

TEST(SplitGeometry, ThreeChildrenOf301Points) {
  const auto sizes = G::sizes({0.5, 0.25, 0.25}, 301);
  EXPECT_EQ(sizes, (std::vector<double>{149.5, 74.75, 74.75}));
  EXPECT_EQ(G::dividers(sizes), (std::vector<double>{149.5, 225.25}));
  EXPECT_EQ(G::handles(sizes), (std::vector<double>{145, 220.75}));
  // Fractions that do not sum to 1 are used as they are; no room, no length.
  EXPECT_EQ(G::sizes({0.5, 0.25}, 101), (std::vector<double>{50, 25}));
  EXPECT_EQ(G::sizes({0.5, 0.5}, 0.5), (std::vector<double>{0, 0}));
  EXPECT_TRUE(G::dividers(G::sizes({1}, 300)).empty());
}

TEST(SplitGeometry, DragsClampAndKeepThePair) {
  struct Row {
    const char* name;
    std::vector<double> start;
    std::size_t divider;
    double t;
    double total;
    std::vector<double> want;
  };
  const std::vector<Row> rows = {
      {"divider 1 leaves fraction 0", {0.5, 0.25, 0.25}, 1, 10, 299, {0.5, 0.25 + 10 / 299.0, 0.25 - 10 / 299.0}},
      {"divider 1 clamped", {0.5, 0.25, 0.25}, 1, 30, 299, {0.5, 89.5 / 299, 60 / 299.0}},
      {"as far as it goes right", {0.5, 0.5}, 0, 1000, 400, {340 / 400.0, 60 / 400.0}},
      {"as far as it goes left", {0.5, 0.5}, 0, -1000, 400, {60 / 400.0, 340 / 400.0}},
      {"a pair under 120 points keeps halves", {0.4, 0.2, 0.4}, 0, -50, 150, {0.3, 0.3, 0.4}},
      {"101 points, 0.7 and 0.3, right", {0.7, 0.3}, 0, 1, 100, {0.5, 0.5}},
      {"101 points, 0.7 and 0.3, left", {0.7, 0.3}, 0, -1, 100, {0.5, 0.5}},
      {"no room", {0.5, 0.5}, 0, 20, 0, {0.5, 0.5}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto got = G::dragged(row.start, row.divider, row.t, row.total);
    ASSERT_EQ(got.size(), row.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], row.want[i], 1e-12) << i;
  }
}

TEST(SplitGeometry, ADragWorksFromItsStartAndEndsWithTheDoubleClickRule) {
  SplitDrag drag(0, 100);
  EXPECT_EQ(drag.change({0.7, 0.3}, 0), std::nullopt);  // the press itself
  EXPECT_TRUE(drag.started());
  EXPECT_EQ(drag.change({0.7, 0.3}, 0.99), std::nullopt);
  // Later changes start from the drag's start, whatever the tree says now.
  EXPECT_EQ(drag.change({0.1, 0.9}, 5), (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(drag.end({0.5, 0.5}, 5, 2), std::nullopt);
  EXPECT_FALSE(drag.started());

  SplitDrag click(1, 300);
  EXPECT_EQ(click.change({0.2, 0.6, 0.2}, 0), std::nullopt);
  EXPECT_EQ(click.end({0.2, 0.6, 0.2}, 0.5, 1), std::nullopt);  // a single click
  EXPECT_EQ(click.change({0.2, 0.6, 0.2}, 0), std::nullopt);
  EXPECT_EQ(click.end({0.2, 0.6, 0.2}, 0.5, 2), (std::vector<double>{0.2, 0.4, 0.4}));
}

}  // namespace
}  // namespace norvo::desks
