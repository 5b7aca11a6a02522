// Rows dragged between the lists of two panes with the real mouse (xdotool
// under Xvfb), the real core and one loopback sshd reached by two logins
// that count as two hosts ("127.0.0.1" and "localhost"): on the same host a
// drag moves and Alt copies; onto the other login's pane it copies; rows
// dropped back onto their own list change nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <filesystem>

#include "app/files/files_page.h"
#include "app/files/files_table_view.h"
#include "app/files/files_view.h"
#include "app/kit/testing/under_x.h"
#include "app/files/testing/under_x_fixture.h"

namespace norvo::app_files {
namespace {

namespace fs = std::filesystem;

constexpr char kTableDragsChild[] = "NORVO_FILES_TABLE_DRAGS_CHILD";

class FilesTableDrags : public testing::FilesUnderX {
 protected:
  FilesTableDrags() : FilesUnderX(kTableDragsChild) {}
  void SetUp() override {
    FilesUnderX::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    panes_ = filebrowser::FilesPanes::make(session_, queue_, history_);
    panes_->split.set(true);
    page_ = std::make_unique<FilesPage>(panes_, context_,
                                        FilesPage::Search{[] { return std::string(); }, {}, nullptr}, true);
    page_->setGeometry(0, 0, 1200, 560);
    page_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page_.get()));
    for (const char* name : {"src/a.txt", "src/b.txt", "src/c.txt", "src/d.txt"}) put(name, name);
    put("dst/in/", "");
    put("dst/keep.txt", "keep");
    panes_->left()->open(box(), "Box", std::nullopt, onHost("src"));
    ASSERT_TRUE(listed());
    showRight(box());
  }
  void TearDown() override {
    page_.reset();
    panes_.reset();
    FilesUnderX::TearDown();
  }

  static filebrowser::cv1::Destination otherLogin() {
    auto d = box();
    d.set_host("localhost");
    return d;
  }
  void showRight(const filebrowser::cv1::Destination& where) {
    panes_->right()->open(where, where.host(), std::nullopt, onHost("dst"));
    ASSERT_TRUE(listed());
    QApplication::processEvents();
  }
  // The centre of the row named `name` of a pane's list, on the screen.
  static QPoint rowOnScreen(FilesView& pane, const QString& name) {
    FilesTableView& table = *pane.table();
    for (int row = 0; row < table.model()->rowCount(); ++row) {
      if (table.model()->index(row, 0).data().toString() == name) {
        return table.viewport()->mapToGlobal(table.visualRect(table.model()->index(row, 0)).center());
      }
    }
    return {};
  }
  // Drags `from` to `to` with the real pointer, Alt held over the target when asked.
  void drag(QPoint from, QPoint to, bool alt) {
    auto at = [](QPoint p) { return QString::number(p.x()) + " " + QString::number(p.y()); };
    const QPoint start(from.x() + 12, from.y());
    QString script = "xdotool mousemove " + at(from) + " mousedown 1 sleep 0.3 mousemove " + at(start) +
                     " sleep 0.3 mousemove " + at(to) + " sleep 0.3 mousemove " + at(to + QPoint(3, 1)) + " sleep 0.3";
    if (alt) script += " keydown alt sleep 0.3 mousemove " + at(to + QPoint(1, 0)) + " sleep 0.3";
    script += " mouseup 1";
    if (alt) script += " keyup alt";
    QProcess xdotool;
    xdotool.start("sh", {"-c", script});
    ASSERT_TRUE(untilSeen([&] { return xdotool.state() == QProcess::NotRunning; }));
    ASSERT_TRUE(untilSeen([&] { return !panes_->left()->running() && !panes_->right()->running(); }));
  }

  std::shared_ptr<filebrowser::FilesPanes> panes_;
  std::unique_ptr<FilesPage> page_;
};

TEST_F(FilesTableDrags, RowsMoveOnOneHostCopyWithAltAndToTheOtherLogin) {
  FilesView& left = *page_->leftPane();
  FilesView& right = *page_->rightPane();
  const std::size_t before = fileOps().size();
  drag(rowOnScreen(left, "a.txt"), rowOnScreen(right, "in"), false);
  ASSERT_TRUE(untilSeen([&] { return fs::exists(onHost("dst/in/a.txt")); })) << panes_->left()->report();
  EXPECT_FALSE(fs::exists(onHost("src/a.txt"))) << "moved";
  ASSERT_TRUE(listed());
  QApplication::processEvents();

  drag(rowOnScreen(left, "b.txt"), rowOnScreen(right, "in"), true);
  ASSERT_TRUE(untilSeen([&] { return fs::exists(onHost("dst/in/b.txt")); })) << panes_->left()->report();
  EXPECT_TRUE(fs::exists(onHost("src/b.txt"))) << "Alt copies";

  // Rows dropped back onto their own list, off any folder row.
  ASSERT_TRUE(listed());
  QApplication::processEvents();
  const std::size_t beforeBack = fileOps().size();
  const QPoint below = left.table()->viewport()->mapToGlobal(left.table()->viewport()->rect().bottomLeft() +
                                                              QPoint(80, -20));
  drag(rowOnScreen(left, "d.txt"), below, false);
  EXPECT_TRUE(fs::exists(onHost("src/d.txt")));
  EXPECT_EQ(read("src/d.txt"), "src/d.txt") << "nothing changes";
  for (std::size_t i = beforeBack; i < fileOps().size(); ++i) EXPECT_NE(fileOps()[i].target(), onHost("dst"));

  showRight(otherLogin());
  drag(rowOnScreen(left, "c.txt"), rowOnScreen(right, "keep.txt"), false);
  ASSERT_TRUE(untilSeen([&] { return fs::exists(onHost("dst/c.txt")); })) << panes_->right()->report();
  EXPECT_TRUE(fs::exists(onHost("src/c.txt"))) << "another host copies";
  EXPECT_GT(fileOps().size(), before);
}

TEST(FilesTableDragsUnderX, Run) {
  for (const char* tool : {"xvfb-run", "xdotool"}) {
    if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << "needs " << tool << " (make deps)";
  }
  app_kit::testing::rerunUnderX(kTableDragsChild, "1280x720x24", "FilesTableDrags.*", true);
}

}  // namespace
}  // namespace norvo::app_files
