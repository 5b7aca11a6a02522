// Tests only: a test program runs again as a child under its own Xvfb for
// the tests that need a real X server (the clipboard, the real mouse); the
// child sees `marker` set, and the parent's test passes when the child's do.
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <gtest/gtest.h>

namespace norvo::app_kit::testing {

// Runs the tests `filter` names on a screen of `screen` ("width x height x
// depth"). With `noneSkipped`, a test that skipped itself there fails here.
inline void rerunUnderX(const char* marker, const QString& screen, const QString& filter, bool noneSkipped = false) {
  QProcess run;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(marker, "1");
  env.insert("QT_QPA_PLATFORM", "xcb");
  run.setProcessEnvironment(env);
  run.setProcessChannelMode(QProcess::MergedChannels);
  run.start("xvfb-run",
            {"-a", "-s", "-screen 0 " + screen, QCoreApplication::applicationFilePath(), "--gtest_filter=" + filter});
  ASSERT_TRUE(run.waitForStarted());
  ASSERT_TRUE(run.waitForFinished(170000));
  const QString out = QString::fromLocal8Bit(run.readAll());
  EXPECT_EQ(run.exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.contains("[  PASSED  ]") && !(noneSkipped && out.contains("[  SKIPPED ]"))) << out.toStdString();
}

}  // namespace norvo::app_kit::testing
