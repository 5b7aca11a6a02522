// Pictures of a view in both appearances, for `make screenshots`.
#pragma once

#include <QApplication>
#include <QWidget>
#include <string>

#include "app/kit/appearance.h"
#include "app/testing/screenshot.h"

namespace norvo::app_kit::testing {

// Saves <name>-light and <name>-dark, then leaves the light appearance on, as
// the tests that follow expect.
inline void saveInBothAppearances(QWidget& widget, const std::string& name) {
  for (const char* appearance : {"light", "dark"}) {
    Appearance::instance().follow(appearance);
    QApplication::processEvents();
    app_testing::saveScreenshot(widget, name + "-" + appearance);
  }
  Appearance::instance().follow("light");
}

}  // namespace norvo::app_kit::testing
