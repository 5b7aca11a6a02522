/*
 * Checks on a real X server that a copy leaves only text on the clipboard. The integration test
 * runs this binary again under xvfb-run with an environment variable set, and the child runs the
 * one test that touches the clipboard. In a plain run that test skips itself. The child first
 * offers rich content, so that leftovers of it would show.
 */
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <cstdlib>
#include <gtest/gtest.h>

#include "app/kit/child_test.h"
#include "app/kit/copy_button.h"

namespace norvo::app_kit {
namespace {

// What an X client asking the clipboard's owner for its targets gets. The
// owner is this process, so the event loop must run while xclip waits.
QStringList x11Targets() {
  QProcess xclip;
  xclip.start("xclip", {"-selection", "clipboard", "-t", "TARGETS", "-o"});
  // Two calls of 20 seconds each still end well within the 120 seconds the parent test gives the
  // child.
  if (!QTest::qWaitFor([&] { return xclip.state() == QProcess::NotRunning; }, 20000)) {
    xclip.kill();
    return {"(xclip did not finish)"};
  }
  return QString::fromUtf8(xclip.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// The protocol targets name no data format of their own, so they are let through beside the text
// ones. The prefix also admits forms such as "text/plain;charset=utf-8".
bool isText(const QString& target) {
  static const QStringList kTextTargets{"UTF8_STRING", "STRING", "TEXT", "COMPOUND_TEXT"};
  static const QStringList kProtocolTargets{"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS"};
  return target.startsWith("text/plain") || kTextTargets.contains(target) || kProtocolTargets.contains(target);
}

// Runs on a real X server: started by the test below under xvfb-run.
TEST(CopyButtonOnX11, OffersOnlyTextTargets) {
  if (std::getenv("NORVO_CLIPBOARD_CHILD") == nullptr || QGuiApplication::platformName() != "xcb") {
    GTEST_SKIP() << "runs inside CopyButtonIntegration.ClipboardHoldsOnlyText";
  }
  auto* rich = new QMimeData();
  rich->setHtml("<b>before</b>");
  rich->setImageData(QImage(4, 4, QImage::Format_RGB32));
  QApplication::clipboard()->setMimeData(rich);
  // Without this the check after the click could pass with no rich content to replace.
  ASSERT_TRUE(x11Targets().contains("text/html"));

  CopyButton button("Copy", std::nullopt, [] { return QString("ssh-ed25519 AAAAC3Nza norvo"); });
  button.click();
  const QStringList targets = x11Targets();
  EXPECT_FALSE(targets.isEmpty());
  for (const QString& target : targets) EXPECT_TRUE(isText(target)) << target.toStdString();
  EXPECT_TRUE(targets.contains("UTF8_STRING") || targets.contains("text/plain"));
}

TEST(CopyButtonIntegration, ClipboardHoldsOnlyText) {
  if (QStandardPaths::findExecutable("xvfb-run").isEmpty() || QStandardPaths::findExecutable("xclip").isEmpty()) {
    GTEST_SKIP() << "needs xvfb-run and xclip (make deps)";
  }
  testing::expectChildTestPasses("xvfb-run", {"-a", "-s", "-screen 0 640x480x24"}, "CopyButtonOnX11.OffersOnlyTextTargets",
                                 {"NORVO_CLIPBOARD_CHILD=1", "QT_QPA_PLATFORM=xcb"});
}

}  // namespace
}  // namespace norvo::app_kit
