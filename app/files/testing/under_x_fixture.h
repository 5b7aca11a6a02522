// Tests only: the files tests that need a real X server (the real mouse and
// keyboard through xdotool, the clipboard, drags between programs). Each
// runs as the child of a runner that starts the test program again under
// Xvfb (app/kit/testing/under_x.h) with `marker` set, and is skipped
// anywhere else. It has the panes' context on the loopback host's session,
// and waits while running Qt's loop and the main queue together.
#pragma once

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTest>

#include <cstdlib>
#include <functional>

#include "app/files/files_view.h"
#include "connect/connect_model.h"
#include "filebrowser/testing/integration_fixture.h"

namespace norvo::app_files::testing {

class FilesUnderX : public filebrowser::testing::FilesIntegration {
 protected:
  explicit FilesUnderX(const char* marker) : marker_(marker) {}

  bool underX() const { return std::getenv(marker_) != nullptr && QGuiApplication::platformName() == "xcb"; }
  void SetUp() override {
    if (!underX()) GTEST_SKIP() << "runs under Xvfb, started by its Integration test";
    FilesIntegration::SetUp();
    context_.connect = &connect_;
    context_.queue = queue_;
    context_.texts = filesTexts();
  }
  void TearDown() override {
    if (underX()) FilesIntegration::TearDown();
  }

  // Qt's loop and the main queue, until `done` or a minute.
  bool untilSeen(const std::function<bool()>& done) {
    return QTest::qWaitFor(
        [&] {
          queue_->runPending();
          return done();
        },
        60000);
  }

  connect::ConnectModel connect_;
  FilesContext context_;

 private:
  const char* marker_;
};

}  // namespace norvo::app_files::testing
