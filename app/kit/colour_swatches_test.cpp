// The swatches ring only a colour of the palette, and a click on any swatch,
// the ringed one included, is told.
#include "app/kit/colour_swatches.h"

#include <QAbstractButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace norvo::app_kit {
namespace {

TEST(ColourSwatches, RingsOnlyAnEqualColourAndTellsEveryPick) {
  const std::vector<std::pair<hosts::TileColour, int>> rows = {
      {hosts::TileColour::ofHue(160), 0},
      {hosts::TileColour::ofHue(180), -1},
      {hosts::TileColour::grayColour(), 7},
      {hosts::TileColour{true, 250}, 7},  // gray whatever hue it carries
  };
  for (const auto& [colour, ringed] : rows) EXPECT_EQ(ColourSwatches(colour).ringed(), ringed) << colour.hue;

  ColourSwatches swatches(hosts::TileColour::ofHue(250));
  swatches.show();
  ASSERT_EQ(swatches.swatches().size(), 8u);
  QSignalSpy changed(&swatches, &ColourSwatches::colourChanged);
  QSignalSpy picked(&swatches, &ColourSwatches::picked);
  QTest::mouseClick(swatches.swatches()[1], Qt::LeftButton);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(picked.count(), 1);
  QTest::mouseClick(swatches.swatches()[7], Qt::LeftButton);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(swatches.ringed(), 7);
}

}  // namespace
}  // namespace norvo::app_kit
