/*
 * Tests the contrast arithmetic against ratios worked by hand, then adjust for reaching the
 * minimum without overshooting it, and last the cache's sharing and emptying. The expected sizes
 * in the cache test build on each other, so its calls must stay in order.
 */
#include "terminalkit/contrast.h"

#include <gtest/gtest.h>

#include <vector>

namespace norvo::terminalkit {
namespace {

// The order of the two colours does not matter, since ratio sorts the luminances itself.
double ratioOf(Rgb a, Rgb b) {
  return TerminalContrastCache::ratio(TerminalContrastCache::luminance(a), TerminalContrastCache::luminance(b));
}

// The WCAG 2 definitions, worked by hand: white on black 21; grey 119 against
// white and against black 4.48 and 4.69.
TEST(Contrast, RatiosMatchWcagDefinitions) {
  EXPECT_DOUBLE_EQ(ratioOf(0xffffff, 0x000000), 21.0);
  EXPECT_NEAR(ratioOf(0x777777, 0xffffff), 4.48, 0.01);
  EXPECT_NEAR(ratioOf(0x777777, 0x000000), 4.69, 0.01);
  // Full blue alone leaves just its weight in the sum.
  EXPECT_NEAR(TerminalContrastCache::relativeLuminance(0, 0, 1), 0.0722, 1e-12);
}

TEST(Contrast, Adjust) {
  struct Case {
    const char* what;
    Rgb text, background;
    double minimum;
  };
  const std::vector<Case> cases = {
      {"minimum 1 leaves colours alone", 0x101010, 0x111111, 1},
      {"white on black at 7 stays", 0xffffff, 0x000000, 7},
      {"blue on black at 4.5 mixes towards white", 0x0000ff, 0x000000, 4.5},
      {"grey on light grey at 3 mixes towards black", 0xaaaaaa, 0xdddddd, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Rgb out = TerminalContrastCache::adjust(c.text, c.background, c.minimum);
    // The case's own ratio picks the expectation. Blue on black starts at (0.0722 + 0.05) / 0.05,
    // about 2.44, and the two greys at about 1.71, so both must change.
    if (c.minimum <= 1 || ratioOf(c.text, c.background) >= c.minimum) {
      EXPECT_EQ(out, c.text);
    } else {
      EXPECT_GE(ratioOf(out, c.background), c.minimum);
      EXPECT_NE(out, c.text);
    }
  }
  // Blue goes towards white: red and green rise together, blue stays full.
  const Rgb blue = TerminalContrastCache::adjust(0x0000ff, 0x000000, 4.5);
  // Blue is already at the target value 1, so mixing leaves it alone.
  EXPECT_EQ(blueOf(blue), 255);
  EXPECT_EQ(redOf(blue), greenOf(blue));
  EXPECT_GT(redOf(blue), 0);
  EXPECT_LT(redOf(blue), 255);
  // Just enough: one byte step less would miss.
  const Rgb less = TerminalContrastCache::mixed(0x0000ff, 1.0, (redOf(blue) - 1) / 255.0);
  // Red starts at 0 and moves towards 1, so t = n / 255 gives it the byte n.
  EXPECT_LT(ratioOf(less, 0x000000), 4.5);
}

// When both targets miss the minimum, adjust returns the pure target with the higher ratio,
// neither a partial mix nor the text.
TEST(Contrast, UnreachableMinimumTakesTheBetterTarget) {
  // White gives about 4.48 and black about 4.69 against grey 119: black wins.
  EXPECT_EQ(TerminalContrastCache::adjust(0x777777, 0x777777, 7), 0x000000u);
  // Against white, black reaches 21 at most, so 21.5 can only give black.
  EXPECT_EQ(TerminalContrastCache::adjust(0x808080, 0xffffff, 21.5), 0x000000u);
}

TEST(Contrast, CacheKeepsAlphaAndEmptiesWhole) {
  TerminalContrastCache cache;
  // A minimum of 1 returns before the cache is touched, hence the size of 0 below.
  EXPECT_EQ(cache.color({0x0000ff, 0.55}, {0x000000}, 1), (TerminalDrawColor{0x0000ff, 0.55}));
  EXPECT_EQ(cache.size(), 0u);

  const TerminalDrawColor faint = cache.color({0x0000ff, 0.55}, {0x000000}, 4.5);
  EXPECT_DOUBLE_EQ(faint.alpha, 0.55);
  EXPECT_EQ(faint.rgb, TerminalContrastCache::adjust(0x0000ff, 0, 4.5));
  // The same pair at another alpha is a hit: the size stays 1 and the new alpha comes back.
  EXPECT_EQ(cache.color({0x0000ff, 1.0}, {0x000000}, 4.5), (TerminalDrawColor{faint.rgb, 1.0}));
  EXPECT_EQ(cache.size(), 1u);

  cache.color({0x0000ff}, {0x000000}, 7);
  EXPECT_EQ(cache.size(), 1u) << "a new minimum empties the cache first";
  EXPECT_EQ(cache.minimum(), 7);

  // Counts by size, not by calls, because 0x0000ff is already cached at 7 and adds nothing when
  // the loop reaches it.
  for (Rgb text = 1; cache.size() <= TerminalContrastCache::kMaxEntries; ++text) cache.color({text}, {0}, 7);
  EXPECT_EQ(cache.size(), TerminalContrastCache::kMaxEntries + 1);
  // Far above the values the loop used, so this is surely a miss.
  cache.color({0xfffffe}, {0}, 7);
  EXPECT_EQ(cache.size(), 1u) << "the miss after the limit empties it whole";
}

TEST(Contrast, GreyComponentsGiveTheEqualSrgbKey) {
  const double grey[] = {0.5};
  const double greyAlpha[] = {0.5, 0.3};
  const double rgb[] = {0.5, 0.5, 0.5, 1.0};
  // 0.5 * 255 is 127.5, which rounds away from zero to 128, or 0x80.
  EXPECT_EQ(TerminalContrastCache::rgb(grey), 0x808080u);
  EXPECT_EQ(TerminalContrastCache::rgb(greyAlpha), 0x808080u);
  EXPECT_EQ(TerminalContrastCache::rgb(rgb), 0x808080u);
  const double outside[] = {-0.2, 1.7, 0.0};
  // Components are clamped one by one: -0.2 becomes 0 and 1.7 becomes 255.
  EXPECT_EQ(TerminalContrastCache::rgb(outside), 0x00ff00u);
}

}  // namespace
}  // namespace norvo::terminalkit
