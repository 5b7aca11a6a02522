// Handing addresses and files to the desktop's opener: a stand-in opener
// records what it was given and ends as xdg-open does; a failure is told in
// the window, a success says nothing.
#include "app/kit/desktop_open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QWidget>
#include <fstream>

#include "base/testing/temp_dir.h"

namespace norvo::app_kit {
namespace {

class DesktopOpen : public ::testing::Test {
 protected:
  // An opener that writes its argument to "given" and ends with `code`.
  void openerEndingWith(int code) {
    const std::string script = dir_.str() + "/opener";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << dir_.str() << "/given'\nexit " << code << "\n";
    ::chmod(script.c_str(), 0755);
    setDesktopOpener(QString::fromStdString(script));
  }
  void TearDown() override { setDesktopOpener(QStringLiteral("xdg-open")); }
  std::string given() const {
    std::ifstream in(dir_.str() + "/given");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // The opener's message over `window`, waited for `limit` at most after
  // the opener has its argument; null when it said nothing by then.
  QMessageBox* toldOver(QWidget& window, qint64 limit) {
    QElapsedTimer waited;
    waited.start();
    while (given().empty() && waited.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    waited.restart();
    while (waited.elapsed() < limit) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      if (auto* box = window.findChild<QMessageBox*>()) return box;
    }
    return nullptr;
  }
  base::testing::TempDir dir_{"nv-open"};
};

TEST_F(DesktopOpen, AnOpenerThatFindsNoProgramIsToldInTheWindow) {
  QWidget window;
  window.show();
  openerEndingWith(3);
  openOnDesktop(QUrl(QStringLiteral("https://example.org/a?b=1")), &window);
  QMessageBox* box = toldOver(window, 20000);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(given(), "https://example.org/a?b=1");
  EXPECT_EQ(box->text().toStdString(), "No web browser on this computer opens \u201chttps://example.org/a?b=1\u201d.");
  box->close();
}

TEST_F(DesktopOpen, AFileGoesAsItsPathAndASuccessSaysNothing) {
  QWidget window;
  window.show();
  openerEndingWith(0);
  openOnDesktop(QUrl::fromLocalFile(QStringLiteral("/tmp/a b.txt")), &window);
  // A moment for a message that should not come.
  EXPECT_EQ(toldOver(window, 1000), nullptr);
  EXPECT_EQ(given(), "/tmp/a b.txt");
}

TEST(DesktopOpenFailure, SaysWhatCouldNotBeOpened) {
  struct Case {
    const char* url;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {"https://example.org/", 3, "No web browser on this computer opens \u201chttps://example.org/\u201d."},
      {"file:///home/ann/notes.md", 3, "No program on this computer opens files like \u201cnotes.md\u201d."},
      {"file:///home/ann/gone.md", 2, "\u201c/home/ann/gone.md\u201d is not there."},
      {"ssh://box", 4, "No program on this computer opens \u201cssh:\u201d links such as \u201cssh://box\u201d."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(desktopOpenFailure(QUrl(QString::fromUtf8(c.url)), c.code).toStdString(), c.text) << c.url;
}

}  // namespace
}  // namespace norvo::app_kit
