// The files pictures' common ground: taken only when `make screenshots`
// runs, in the appearance the test's parameter names, over the played
// core's files model with the pane context the app gives.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "app/files/files_view.h"
#include "app/kit/appearance.h"
#include "app/testing/screenshot.h"
#include "connect/connect_model.h"
#include "filebrowser/testing/model_fixture.h"

namespace norvo::app_files::testing {

class FilesScreenshotTest : public filebrowser::testing::FilesModelTest,
                            public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    if (!app_testing::screenshotsWanted()) GTEST_SKIP() << "make screenshots takes these";
    FilesModelTest::SetUp();
    app_kit::Appearance::instance().follow(GetParam());
    context_.connect = &connect_;
    context_.queue = queue_;
    context_.texts = filesTexts();
  }
  // A test's own views go first: they watch the model and follow the appearance.
  void TearDown() override {
    app_kit::Appearance::instance().follow("system");
    FilesModelTest::TearDown();
  }
  // "files-<what>-<appearance>".
  std::string name(const char* what) const { return std::string("files-") + what + "-" + GetParam(); }

  connect::ConnectModel connect_;
  FilesContext context_;
};

}  // namespace norvo::app_files::testing
