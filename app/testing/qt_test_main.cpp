#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

// Widget tests need a QApplication before any widget exists. They draw
// offscreen unless the caller chose a platform (`make screenshots` picks xcb
// under Xvfb).
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
