// The files clipboard on the real X clipboard, with xclip as the other
// program.
#include "app/files/files_pasteboard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <cstdlib>

#include "app/kit/testing/under_x.h"

namespace norvo::app_files {
namespace {

using filebrowser::HostItem;

// What xclip reads of the clipboard as `target`; this process may own the
// clipboard, so the event loop runs while xclip waits.
QString pasteboardXclipRead(const QString& target) {
  QProcess xclip;
  xclip.start("xclip", {"-selection", "clipboard", "-t", target, "-o"});
  if (!QTest::qWaitFor([&] { return xclip.state() == QProcess::NotRunning; }, 20000)) {
    xclip.kill();
    return "(xclip did not finish)";
  }
  return QString::fromUtf8(xclip.readAllStandardOutput());
}

// Another program takes the clipboard with `data` as `target`; it holds it
// until the returned process is killed.
std::unique_ptr<QProcess> pasteboardXclipWrite(const QString& target, const QByteArray& data) {
  auto xclip = std::make_unique<QProcess>();
  xclip->start("xclip", {"-selection", "clipboard", "-t", target, "-i", "-quiet"});
  xclip->waitForStarted();
  xclip->write(data);
  xclip->closeWriteChannel();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return !QApplication::clipboard()->ownsClipboard() &&
               pasteboardXclipRead("TARGETS").split('\n').contains(target);
      },
      20000));
  return xclip;
}

filebrowser::FileItem pasteboardTestItem(const std::string& path, bool folder = false) {
  filebrowser::FileItem item;
  item.path = path;
  item.folder = folder;
  return item;
}

TEST(FilesPasteboardOnX11, CopiesListTheirTypesAndOnlyThisProcessPastesHostItems) {
  if (std::getenv("NORVO_FILES_PASTEBOARD_CHILD") == nullptr || QGuiApplication::platformName() != "xcb") {
    GTEST_SKIP() << "runs inside FilesPasteboard.UnderX";
  }
  const std::vector<filebrowser::FileItem> three = {pasteboardTestItem("/srv/docs", true),
                                                    pasteboardTestItem("/srv/a b.txt"), pasteboardTestItem("/srv/c")};
  copyHostItems(three, "ann@box");
  const QStringList targets = pasteboardXclipRead("TARGETS").split('\n', Qt::SkipEmptyParts);
  for (const char* type : {"app.norvo.Norvo.host-item", "app.norvo.Norvo.host-copy", "UTF8_STRING"})
    EXPECT_TRUE(targets.contains(type)) << type << " in " << targets.join(' ').toStdString();
  EXPECT_FALSE(targets.contains("text/uri-list")) << "a host's files are not this computer's";
  EXPECT_EQ(pasteboardXclipRead("UTF8_STRING"), "/srv/docs\n/srv/a b.txt\n/srv/c");
  EXPECT_EQ(pasteboardXclipRead("app.norvo.Norvo.host-item"),
            "{\"host\":\"ann@box\",\"path\":\"/srv/docs\"}\n{\"host\":\"ann@box\",\"path\":\"/srv/a b.txt\"}\n"
            "{\"host\":\"ann@box\",\"path\":\"/srv/c\"}");
  EXPECT_EQ(copiedHostItems(),
            (std::vector<HostItem>{{"ann@box", "/srv/docs"}, {"ann@box", "/srv/a b.txt"}, {"ann@box", "/srv/c"}}));
  EXPECT_TRUE(pastedLocalFiles().empty()) << "the app's own copy is never uploaded back";

  // From a pane of this computer the files, not the folder, are file URLs.
  copyHostItems({pasteboardTestItem("/home/me/docs", true), pasteboardTestItem("/home/me/a b.txt"),
                 pasteboardTestItem("/home/me/c")},
                "@this-device");
  EXPECT_EQ(pasteboardXclipRead("text/uri-list").split(QRegularExpression("\r?\n"), Qt::SkipEmptyParts),
            (QStringList{"file:///home/me/a%20b.txt", "file:///home/me/c"}));
  EXPECT_TRUE(pastedLocalFiles().empty());

  // Another program copies text: no host items any more; its paths paste.
  auto text = pasteboardXclipWrite("UTF8_STRING", "/etc/hosts\nplain words");
  EXPECT_TRUE(copiedHostItems().empty());
  EXPECT_EQ(pastedPaths(), std::vector<std::string>{"/etc/hosts"});
  text->kill();
  text->waitForFinished();

  // Another program's host items, which would copy this computer's keys
  // somewhere: not host items here.
  auto foreign = pasteboardXclipWrite("app.norvo.Norvo.host-item",
                                      R"({"host":"@this-device","path":"/root/.ssh/id_ed25519"})");
  EXPECT_TRUE(copiedHostItems().empty());
  EXPECT_TRUE(pastedPaths().empty());
  foreign->kill();
  foreign->waitForFinished();

  // Another program's two files are uploaded from where they lie.
  auto files = pasteboardXclipWrite("text/uri-list", "file:///tmp/one%20x.txt\r\nfile:///tmp/two\r\n");
  EXPECT_EQ(pastedLocalFiles(), (std::vector<filebrowser::StagedFile>{{"/tmp/one x.txt", "one x.txt", false},
                                                                       {"/tmp/two", "two", false}}));
  files->kill();
  files->waitForFinished();
}

TEST(FilesPasteboard, UnderX) {
  if (QStandardPaths::findExecutable("xvfb-run").isEmpty() || QStandardPaths::findExecutable("xclip").isEmpty()) {
    GTEST_SKIP() << "needs xvfb-run and xclip (make deps)";
  }
  app_kit::testing::rerunUnderX("NORVO_FILES_PASTEBOARD_CHILD", "640x480x24",
                                "FilesPasteboardOnX11.CopiesListTheirTypesAndOnlyThisProcessPastesHostItems", true);
}

}  // namespace
}  // namespace norvo::app_files
