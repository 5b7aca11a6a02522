#include "app/testing/screenshot.h"

#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>

namespace norvo::app_testing {
namespace {

// The test main must leave a QApplication behind and widgets must draw on
// whatever platform the run chose.
TEST(AppTestingScreenshot, CapturesAWidgetAtItsOwnSize) {
  ASSERT_NE(qApp, nullptr);
  QLabel label("Norvo");
  label.resize(120, 40);
  label.show();
  const QImage image = capture(label);
  EXPECT_EQ(image.size() / image.devicePixelRatio(), QSize(120, 40));
  EXPECT_EQ(saveScreenshot(image, "app-testing-label"), screenshotsWanted());
}

}  // namespace
}  // namespace norvo::app_testing
