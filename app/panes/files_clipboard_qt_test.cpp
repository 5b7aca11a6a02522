// The files clipboard on the real QClipboard under X, with xclip as the
// other program; and a drop's data turned into staged files.
#include "app/panes/files_clipboard_qt.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "app/kit/testing/under_x.h"
#include "filebrowser/staging_folder.h"

namespace norvo::app_panes {
namespace {

using filebrowser::HostItem;

// What xclip reads of the clipboard as `target`; this process may own the
// clipboard, so the event loop runs while xclip waits.
QString xclipRead(const QString& target) {
  QProcess xclip;
  xclip.start("xclip", {"-selection", "clipboard", "-t", target, "-o"});
  if (!QTest::qWaitFor([&] { return xclip.state() == QProcess::NotRunning; }, 20000)) {
    xclip.kill();
    return "(xclip did not finish)";
  }
  return QString::fromUtf8(xclip.readAllStandardOutput());
}

filebrowser::FileItem clipboardTestItem(const std::string& path) {
  filebrowser::FileItem item;
  item.path = path;
  return item;
}

TEST(FilesClipboardOnX11, CopiesCarryHostItemsThatOnlyThisProcessCanPaste) {
  if (std::getenv("NORVO_FILES_CLIPBOARD_CHILD") == nullptr || QGuiApplication::platformName() != "xcb") {
    GTEST_SKIP() << "runs inside FilesClipboard.UnderX";
  }
  QtFilesPasteboard board(QApplication::clipboard());
  board.writeHostItems({clipboardTestItem("/srv/a b"), clipboardTestItem("/srv/c")}, "ann@box");
  const QStringList targets = xclipRead("TARGETS").split('\n', Qt::SkipEmptyParts);
  EXPECT_TRUE(targets.contains("app.norvo.Norvo.host-item")) << targets.join(' ').toStdString();
  EXPECT_TRUE(targets.contains("app.norvo.Norvo.host-copy")) << targets.join(' ').toStdString();
  EXPECT_EQ(xclipRead("app.norvo.Norvo.host-item"),
            "{\"host\":\"ann@box\",\"path\":\"/srv/a b\"}\n{\"host\":\"ann@box\",\"path\":\"/srv/c\"}");
  EXPECT_EQ(xclipRead("UTF8_STRING"), "/srv/a b\n/srv/c");
  EXPECT_EQ(board.copiedHostItems(), (std::vector<HostItem>{{"ann@box", "/srv/a b"}, {"ann@box", "/srv/c"}}));
  EXPECT_TRUE(board.hasHostCopyMarker());

  // Another program's host items, which would copy this computer's keys
  // somewhere: not host items here. Its text still reads.
  QProcess foreign;
  foreign.start("sh", {"-c", "printf '%s' '{\"host\":\"@this-device\",\"path\":\"/root/.ssh\"}' | "
                             "xclip -selection clipboard -t app.norvo.Norvo.host-item -i -quiet"});
  ASSERT_TRUE(QTest::qWaitFor([] { return !QApplication::clipboard()->ownsClipboard(); }, 20000));
  EXPECT_TRUE(board.copiedHostItems().empty());
  foreign.kill();
  foreign.waitForFinished();

  // This process's own later copy of something else ends the host items too.
  board.writeHostItems({clipboardTestItem("/srv/c")}, "ann@box");
  QApplication::clipboard()->setText("/etc/hosts\nplain words");
  EXPECT_TRUE(board.copiedHostItems().empty());
  EXPECT_EQ(board.pastedPaths(), std::vector<std::string>{"/etc/hosts"});
}

TEST(FilesClipboard, UnderX) {
  if (QStandardPaths::findExecutable("xvfb-run").isEmpty() || QStandardPaths::findExecutable("xclip").isEmpty()) {
    GTEST_SKIP() << "needs xvfb-run and xclip (make deps)";
  }
  app_kit::testing::rerunUnderX("NORVO_FILES_CLIPBOARD_CHILD", "640x480x24",
                                "FilesClipboardOnX11.CopiesCarryHostItemsThatOnlyThisProcessCanPaste", true);
}

TEST(FilesClipboard, DropsOfOtherProgramsCarryNoHostItems) {
  QMimeData data;
  data.setData(QString::fromStdString(filebrowser::hostItemType()), R"({"host":"@this-device","path":"/root/.ssh"})");
  EXPECT_TRUE(hostItemsOfDrop(data, false).empty());
  EXPECT_EQ(hostItemsOfDrop(data, true), (std::vector<HostItem>{{"@this-device", "/root/.ssh"}}));
}

TEST(FilesClipboard, ADropOfTextAndAnImageStagesTheImage) {
  QTemporaryDir caches;
  ASSERT_TRUE(caches.isValid());
  ::setenv("XDG_CACHE_HOME", caches.path().toLocal8Bit().constData(), 1);
  const auto staged = filebrowser::StagedFile::stageProviders(
      dropProviders({{"text/plain", "a caption"}, {"image/png", "\x89PNG-bytes"}, {"application/pdf", "%PDF"}}));
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_EQ(staged[0].name, "Image.png");
  EXPECT_TRUE(staged[0].isCopy);
  EXPECT_EQ(std::filesystem::path(staged[0].url).parent_path().parent_path().string(),
            filebrowser::stagingFolder("Uploads"));
  std::ifstream in(staged[0].url);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "\x89PNG-bytes");

  // Files are used where they lie, one item each; the other data is then not wanted.
  const auto files = filebrowser::StagedFile::stageProviders(
      dropProviders({{"text/uri-list", "file:///tmp/a%20b.txt\r\n# a comment\r\nfile:///tmp/c\r\n"},
                     {"image/png", "\x89PNG"}}));
  EXPECT_EQ(files, (std::vector<filebrowser::StagedFile>{{"/tmp/a b.txt", "a b.txt", false}, {"/tmp/c", "c", false}}));
  ::unsetenv("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace norvo::app_panes
