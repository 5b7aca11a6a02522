// Pictures of the text viewer in both appearances (`make screenshots`): a
// coloured shell script with line numbers and the find bar, a cut log with
// its banner, and the conflict dialog of a save.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "app/kit/appearance.h"
#include "app/kit/dialog_sheet.h"
#include "app/kit/dialog_view.h"
#include "app/testing/screenshot.h"
#include "app/textviewer/file_text_view.h"
#include "app/textviewer/played_text_model.h"

namespace norvo::app_textviewer {
namespace {

constexpr const char* kViewerShotScript =
    "#!/bin/bash\n"
    "# Rotates the logs of the web service and keeps a week of them.\n"
    "set -euo pipefail\n"
    "\n"
    "LOGS=\"/var/log/web\"\n"
    "KEEP=7\n"
    "\n"
    "rotate() {\n"
    "  local name=\"$1\"\n"
    "  for i in $(seq $((KEEP - 1)) -1 1); do\n"
    "    if [ -f \"$LOGS/$name.$i\" ]; then\n"
    "      mv \"$LOGS/$name.$i\" \"$LOGS/$name.$((i + 1))\"\n"
    "    fi\n"
    "  done\n"
    "  mv \"$LOGS/$name\" \"$LOGS/$name.1\"\n"
    "}\n"
    "\n"
    "for log in access error; do\n"
    "  rotate \"$log\"\n"
    "done\n"
    "echo \"rotated at $(date)\" >> \"$HOME/rotate.txt\"\n";

// The parameter is the appearance's name: `SetUp` hands it to `Appearance`, and it ends each
// picture's name, so the whole scenario runs once per appearance.
class TextViewerScreenshot : public testing::PlayedTextModel, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    if (!app_testing::screenshotsWanted()) GTEST_SKIP() << "make screenshots takes these";
    PlayedTextModel::SetUp();
    app_kit::Appearance::instance().follow(GetParam());
  }
  void TearDown() override {
    // The view goes while the fixture's queue and session are still up. The appearance is shared
    // by the whole process, so it is put back to "system" for whatever test runs next.
    view_.reset();
    app_kit::Appearance::instance().follow("system");
    PlayedTextModel::TearDown();
  }
  // Replaces `view_`, so a reference from an earlier call dangles once this one returns.
  FileTextView& open(const std::string& name) {
    model_ = makeModel(name);
    FileTextView::Setup setup;
    setup.model = model_;
    setup.location = "~/bin";
    setup.done = [] {};
    setup.quickLook = [] {};
    setup.defaults = defaults_;
    // The body gets the same queue and job list as the model, so one `runBuilds()` drives both.
    setup.body = {queue_, runner()};
    view_ = std::make_unique<FileTextView>(std::move(setup));
    view_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    return *view_;
  }
  // Builds run first, as their results only reach the widgets through the event rounds that
  // follow.
  void settle() {
    runBuilds();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    QTest::qWait(50);
  }
  void shoot(const std::string& what) {
    settle();
    app_testing::saveScreenshot(*view_, "textviewer-" + what + "-" + GetParam());
  }

  std::shared_ptr<textviewer::FileTextModel> model_;
  std::unique_ptr<FileTextView> view_;
};

TEST_P(TextViewerScreenshot, ScriptLogFindAndConflict) {
  auto& script = open("rotate.sh");
  loadInto(*model_, kViewerShotScript);
  script.showFind();
  script.findField()->setText("rotate");
  // `setText` does not emit `textEdited`, which Qt keeps for the user's typing, so the test emits
  // it itself.
  emit script.findField()->textEdited("rotate");
  shoot("script-find");

  model_->setEditing(true);
  settle();
  script.body()->moveCursor(QTextCursor::End);
  script.body()->insertPlainText("echo done\n");
  settle();
  script.save();
  // `answerWrite` replies to the latest write request, so it must come after `save()`. `true`
  // reports a change on the host, which brings up the conflict dialog.
  answerWrite(true);
  settle();
  ASSERT_NE(script.dialogSheet()->sheet(), nullptr);
  QTest::qWait(300);
  // The sheet's own window is grabbed here, not `view_` as in `shoot`.
  app_testing::saveScreenshot(*script.dialogSheet()->sheet()->window(), "textviewer-conflict-" + std::string(GetParam()));

  open("syslog");
  std::string log;
  for (int i = 0; i < 120; ++i) {
    log += "Dec 18 02:" + std::to_string(10 + i % 50) + ":07 web1 nginx[812]: " +
           (i % 7 == 0 ? "ERROR upstream timed out" : i % 5 == 0 ? "WARN slow response 2.4s" : "INFO GET /health 200") +
           "\n";
  }
  // The window starts 30,000,000 bytes in and ends exactly at the file's end, so only the
  // beginning is cut off.
  loadInto(*model_, log, 30'000'000, 30'000'000 + static_cast<std::int64_t>(log.size()));
  shoot("cut-log");
}

INSTANTIATE_TEST_SUITE_P(Appearances, TextViewerScreenshot, ::testing::Values("light", "dark"));

}  // namespace
}  // namespace norvo::app_textviewer
