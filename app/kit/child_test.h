// For tests that need a process of their own (a real X server, a private
// session bus): this test binary again, under a wrapper, running one test.
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

namespace norvo::app_kit::testing {

// Runs `wrapper… <this binary> --gtest_filter=<filter>` with the extra
// environment ("NAME=value") and expects exactly one test to have run and passed.
inline void expectChildTestPasses(const QString& wrapper, QStringList wrapperArguments, const QString& filter,
                                  const QStringList& environment) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const QString& entry : environment) env.insert(entry.section('=', 0, 0), entry.section('=', 1));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  wrapperArguments << QCoreApplication::applicationFilePath() << "--gtest_filter=" + filter;
  child.start(wrapper, wrapperArguments);
  ASSERT_TRUE(child.waitForFinished(120000));
  const QString output = QString::fromUtf8(child.readAll());
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
  EXPECT_FALSE(output.contains("SKIPPED")) << output.toStdString();
}

}  // namespace norvo::app_kit::testing
