/*
 * Checks the colour conversions, the choice of appearance and the palette against fixed values.
 * Components that went through arithmetic are compared within a tolerance, opacities exactly. The
 * palette test computes its expected colours with `oklch`, which the first test pins to known
 * numbers, so when both fail the first is the one to read.
 */
#include "kit/colour.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kit/palette.h"

namespace norvo::kit {
namespace {

// The tolerance leaves room for expected values written to four decimals, which are off by up to
// 0.00005.
void expectComponents(const ColourSpec& c, double r, double g, double b) {
  EXPECT_NEAR(c.red, r, 1e-4);
  EXPECT_NEAR(c.green, g, 1e-4);
  EXPECT_NEAR(c.blue, b, 1e-4);
}

TEST(Oklch, GivesDisplayP3ComponentsOfKnownColours) {
  struct Case {
    double l, c, h;
    double r, g, b;
  };
  const Case cases[] = {
      {0.80, 0.15, 65, 0.9507, 0.6717, 0.3522},
      {0.56, 0.16, 50, 0.6811, 0.3391, 0.0680},
      {0.72, 0.15, 25, 0.8963, 0.5079, 0.4709},
      {0.62, 0.11, 245, 0.3456, 0.5436, 0.7496},
      // Beyond the gamut: clipped per channel, the other two untouched.
      {0.93, 0.045, 250, 0.8419, 0.9184, 1.0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.l << " " << k.c << " " << k.h);
    const ColourSpec c = oklch(k.l, k.c, k.h, 0.4);
    expectComponents(c, k.r, k.g, k.b);
    EXPECT_TRUE(c.displayP3);
    EXPECT_EQ(c.opacity, 0.4);
  }
}

TEST(Oklch, ClipsBelowZeroToo) {
  const ColourSpec c = oklch(0.2, 0.4, 145);  // a green far outside any gamut
  for (double v : {c.red, c.green, c.blue}) {
    EXPECT_GE(v, 0.0);
    EXPECT_LE(v, 1.0);
  }
  // Exact, since a clipped channel holds the bound itself; the range checks above would also pass
  // for a small positive red.
  EXPECT_EQ(c.red, 0.0);
}

TEST(ColourSpec, HexIsSplitIntoSrgbBytes) {
  const ColourSpec c = ColourSpec::fromHex(0x1A1410);
  expectComponents(c, 0x1A / 255.0, 0x14 / 255.0, 0x10 / 255.0);
  EXPECT_FALSE(c.displayP3);
  EXPECT_EQ(c.opacity, 1.0);
}

TEST(ColourSpec, SrgbComponentsConvertDisplayP3ThroughLinearLight) {
  // sRGB passes through; P3 white stays white; P3's pure red lies outside
  // sRGB and is clipped.
  EXPECT_EQ(srgbComponents(ColourSpec{0.2, 0.4, 0.6, 1, false}), (std::array<double, 3>{0.2, 0.4, 0.6}));
  const auto white = srgbComponents(ColourSpec{1, 1, 1, 1, true});
  for (double v : white) EXPECT_NEAR(v, 1.0, 1e-5);
  const auto red = srgbComponents(ColourSpec{1, 0, 0, 1, true});
  EXPECT_EQ(red[0], 1.0);
  EXPECT_EQ(red[1], 0.0);

  // A colour inside sRGB, written in P3 through the forward matrix, comes
  // back as the sRGB it started from.
  const auto decode = [](double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); };
  // The two branches meet at one point: 0.04045 / 12.92 is about 0.0031308.
  const auto encode = [](double x) { return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055; };
  const double r = decode(0.8), g = decode(0.3), b = decode(0.1);
  // The mixing is done on decoded values and the result encoded again, because the matrix holds
  // for linear light only. Each row's weights add up to 1 within 1e-7, as in 0.8224621 + 0.177538
  // = 1.0000001, so white stays white on the way in.
  const ColourSpec p3{encode(0.8224621 * r + 0.177538 * g), encode(0.0331941 * r + 0.9668058 * g),
                      encode(0.0170827 * r + 0.0723974 * g + 0.9105199 * b), 1, true};
  const auto back = srgbComponents(p3);
  EXPECT_NEAR(back[0], 0.8, 1e-5);
  EXPECT_NEAR(back[1], 0.3, 1e-5);
  EXPECT_NEAR(back[2], 0.1, 1e-5);
}

TEST(AdaptiveColour, ResolvesToTheSideOfTheAppearance) {
  // The dark value comes first; black and white differ, so swapped sides would fail here.
  const AdaptiveColour c = adaptiveColour(0x000000, 0xFFFFFF);
  EXPECT_EQ(c.resolve(Appearance::kDark), ColourSpec::fromHex(0));
  EXPECT_EQ(c.resolve(Appearance::kLight), ColourSpec::fromHex(0xFFFFFF));
  EXPECT_EQ(c.withOpacity(0.3).dark.opacity, 0.3);
}

TEST(AppearanceFor, SettingFirstThenTheDesktopThenLight) {
  struct Case {
    std::string_view setting;
    std::optional<std::uint32_t> scheme;
    Appearance want;
  };
  // The match is exact: "Dark" is not "dark", so it falls through to the desktop and, with no
  // answer there, gives light.
  const Case cases[] = {
      {"dark", std::nullopt, Appearance::kDark},  {"dark", 2, Appearance::kDark},
      {"light", 1, Appearance::kLight},           {"system", 1, Appearance::kDark},
      {"system", 2, Appearance::kLight},          {"system", 0, Appearance::kLight},
      {"system", std::nullopt, Appearance::kLight}, {"system", 7, Appearance::kLight},
      {"", 1, Appearance::kDark},                 {"Dark", std::nullopt, Appearance::kLight},
  };
  for (const Case& k : cases) {
    // 99 labels a missing scheme in the trace; no case uses it as a value.
    SCOPED_TRACE(testing::Message() << k.setting << " " << k.scheme.value_or(99));
    EXPECT_EQ(appearanceFor(k.setting, k.scheme), k.want);
  }
}

TEST(Palette, HoldsTheTableValues) {
  const Palette& p = palette();
  EXPECT_EQ(&p, &palette());
  EXPECT_EQ(p.onAccent.dark, ColourSpec::fromHex(0x1A1410));
  EXPECT_EQ(p.onAccent.light, ColourSpec::fromHex(0xFFFFFF));
  EXPECT_EQ(p.sheetBackground.dark, ColourSpec::fromHex(0x25272B));
  EXPECT_EQ(p.accent.dark, oklch(0.80, 0.15, 65));
  // The palette makes this tint from the accent with `withOpacity`, so equality also needs the
  // opacity to leave the components alone.
  EXPECT_EQ(p.accentTint.light, oklch(0.56, 0.16, 50, 0.11));
  EXPECT_EQ(p.waitingFill.light, oklch(0.75, 0.14, 75, 0.10));
  EXPECT_EQ(p.waitingBorder.dark, oklch(0.82, 0.14, 75, 0.5));
  EXPECT_EQ(p.dangerBorder.light, oklch(0.55, 0.19, 25, 0.35));
  EXPECT_EQ(p.folderTint.light, oklch(0.70, 0.13, 245));
}

}  // namespace
}  // namespace norvo::kit
