// Other programs' clipboards and drags against a pane on a loopback host,
// under a real X server: another program's host items paste nothing and
// drop nothing; a file another program drags in arrives on the host.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/files/files_table_view.h"
#include "app/files/files_pasteboard.h"
#include "app/files/files_view.h"
#include "app/files/testing/other_program_drag.h"
#include "app/kit/testing/under_x.h"
#include "app/files/testing/under_x_fixture.h"

namespace norvo::app_files {
namespace {

namespace fs = std::filesystem;

// The environment variable that marks the child run. The fixture, the drag source and the rerun at
// the end must all use this same name.
constexpr char kDropsChild[] = "NORVO_FILES_DROPS_CHILD";

// The other program of testing::OtherProgramDrag: it drags its payload when
// pressed, says how the drag ended and keeps running, since the pane it
// dropped on reads the data from it after the drop.
class DropsTestSource : public QWidget {
 public:
  // The payload is "file:" and a local path, or "host-item:" and the item's JSON text.
  explicit DropsTestSource(QString payload) : payload_(std::move(payload)) {}

 protected:
  // Any press starts the drag at once, with no distance to cover first. The QDrag takes over the
  // mime data.
  void mousePressEvent(QMouseEvent*) override {
    auto* drag = new QDrag(this);
    auto* data = new QMimeData();
    // The prefix picks the format and is then cut off: "file:" is 5 characters long and
    // "host-item:" is 10. Whatever does not start with "file:" is taken for a host item.
    if (payload_.startsWith("file:")) {
      data->setUrls({QUrl::fromLocalFile(payload_.mid(5))});
    } else {
      data->setData(QString::fromStdString(filebrowser::hostItemType()), payload_.mid(10).toUtf8());
    }
    drag->setMimeData(data);
    // Returns only when the drag is over, with the action the target took: 0 is IgnoreAction
    // (refused), 1 is CopyAction. The tests look for these numbers in the printed line.
    const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::MoveAction);
    std::printf("drag ended: %d\n", static_cast<int>(done));
    // Output to a pipe is buffered, so without the flush the waiting test would not see the line
    // in time.
    std::fflush(stdout);
  }

 private:
  QString payload_;
};

// Not a check in itself but the body of the second program: it shows the source window and serves
// drags. Without the payload variable it skips, as in an ordinary run.
TEST(FilesDropsOnX11, DragSource) {
  const char* payload = std::getenv(testing::kDragSourceKind);
  if (payload == nullptr) GTEST_SKIP() << "the other program of FilesDropsIntegration and FilesGridDragsIntegration";
  DropsTestSource source{QString::fromUtf8(payload)};
  source.setGeometry(0, 0, testing::kDragSourceSide, testing::kDragSourceSide);
  source.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&source));
  // Printed only once the window is exposed, so a press that waits for this line finds the window
  // in place.
  std::printf("source ready\n");
  std::fflush(stdout);
  // Ends the program after two minutes if nothing stops it sooner, so that it cannot linger after
  // a failed test.
  QTimer::singleShot(120000, qApp, &QApplication::quit);
  QApplication::exec();
}

// Puts a real FilesView on a loopback host's "inbox" folder, with the clipboard of the X server
// behind the shared pasteboard.
class FilesDropsIntegration : public testing::FilesUnderX {
 protected:
  FilesDropsIntegration() : FilesUnderX(kDropsChild) {}
  void SetUp() override {
    FilesUnderX::SetUp();
    // A skip or a fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before `model_` and `context_` are used.
    if (IsSkipped() || HasFatalFailure()) return;
    // The shared pasteboard belongs to the whole process, so the old one is kept for TearDown to
    // put back.
    previous_ = filebrowser::FilesPasteboard::shared();
    filebrowser::FilesPasteboard::setShared(std::make_shared<QtFilesPasteboard>());
    FilesView::Setup setup;
    setup.model = model_;
    setup.search = [] { return std::string(); };
    view_ = std::make_unique<FilesView>(std::move(setup), context_);
    // Starts at x = 200 because the drag source puts its window at the top left corner of the same
    // screen.
    view_->setGeometry(200, 0, 400, 400);
    view_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    put("inbox/", "");
    model_->open(box(), "Box", std::nullopt, onHost("inbox"));
    ASSERT_TRUE(listed());
  }
  void TearDown() override {
    // `view_` is empty when SetUp stopped early; then the pasteboard was not replaced and there is
    // nothing to put back.
    if (!view_) return;
    // The view goes first, since it was built on the model, the context and the pasteboard that
    // are taken down after it.
    view_.reset();
    filebrowser::FilesPasteboard::setShared(previous_);
    FilesUnderX::TearDown();
  }
  // The other program drags `payload` from its window onto the pane's list,
  // which `takes` it or refuses it.
  testing::OtherProgramDrag::Drop dragIn(const QString& payload, bool takes) {
    const testing::DragWait wait = [this](const std::function<bool()>& done) { return untilSeen(done); };
    // A source that did not start is reported as an unanswered drop with its own output, so the
    // caller's ASSERT shows why.
    if (!source_.start(payload, wait)) return {false, "no start: " + source_.said()};
    QWidget* list = view_->table()->viewport();
    return source_.dropOnto(list, list->rect().center(), takes, wait);
  }

  std::shared_ptr<filebrowser::FilesPasteboard> previous_;
  std::unique_ptr<FilesView> view_;
  testing::OtherProgramDrag source_{kDropsChild};
};

// The payload has the form of the app's own host items and names a file on this device. Coming
// from another process, it must lead to no transfer, whether it is pasted or dropped.
TEST_F(FilesDropsIntegration, AnotherProgramsHostItemsNeitherPasteNorDrop) {
  const std::string key = std::string(std::getenv("HOME")) + "/.ssh/id_ed25519";
  const QByteArray payload = QByteArray::fromStdString(R"({"host":"@this-device","path":")" + key + "\"}");
  QProcess xclip;
  // With -quiet xclip stays in the foreground and serves the clipboard from this very process, so
  // it must live until the paste is done and can be ended with kill.
  xclip.start("xclip", {"-selection", "clipboard", "-t", "app.norvo.Norvo.host-item", "-i", "-quiet"});
  ASSERT_TRUE(xclip.waitForStarted());
  xclip.write(payload);
  // xclip reads its input to the end before it offers the data, so the channel has to be closed.
  xclip.closeWriteChannel();
  ASSERT_TRUE(untilSeen([] { return !QApplication::clipboard()->ownsClipboard(); }));
  model_->paste();
  xclip.kill();
  xclip.waitForFinished();

  const auto drop = dragIn("host-item:" + QString::fromUtf8(payload), false);
  ASSERT_TRUE(drop.answered) << drop.said.toStdString();
  EXPECT_TRUE(drop.said.contains("drag ended: 0")) << drop.said.toStdString();  // refused: no action
  // Nothing may even have been asked of the host: no file operation and no upload. The empty
  // folder then confirms it on disk.
  EXPECT_EQ(sentOf(filebrowser::cv1::AppToCore::kFileOp), 0u);
  EXPECT_EQ(sentOf(filebrowser::cv1::AppToCore::kUpload), 0u);
  EXPECT_TRUE(fs::is_empty(onHost("inbox")));
}

TEST_F(FilesDropsIntegration, AFileAnotherProgramDragsInArrivesOnTheHost) {
  const fs::path local = fs::path(std::getenv("HOME")) / "dragged.bin";
  std::string bytes;
  // As 7 shares no factor with 256, each run of 256 bytes holds every byte value once, zero and
  // line ends included. Any text conversion on the way would change the contents.
  for (int i = 0; i < 70000; ++i) bytes += static_cast<char>(i * 7);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // drag begins.
  std::ofstream(local, std::ios::binary) << bytes;
  const auto drop = dragIn("file:" + QString::fromStdString(local.string()), true);
  ASSERT_TRUE(drop.answered) << drop.said.toStdString();
  EXPECT_TRUE(drop.said.contains("drag ended: 1")) << drop.said.toStdString();  // copied
  // The drop is answered before the upload has finished, so the test waits for the full size first
  // and compares the contents afterwards.
  ASSERT_TRUE(untilSeen([&] { return read("inbox/dragged.bin").size() == bytes.size(); }))
      << drop.said.toStdString() << "; uploads sent: " << sentOf(filebrowser::cv1::AppToCore::kUpload)
      << "; report: " << model_->report();
  EXPECT_EQ(read("inbox/dragged.bin"), bytes);
  EXPECT_TRUE(fs::exists(local)) << "the file stays where it was";
}

TEST(FilesDropsUnderX, Run) {
  for (const char* tool : {"xvfb-run", "xdotool", "xclip"}) {
    if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << "needs " << tool << " (make deps)";
  }
  // The pattern leaves out FilesDropsOnX11.DragSource, which belongs to the other program and is
  // no test of the pane.
  app_kit::testing::rerunUnderX(kDropsChild, "800x600x24", "FilesDropsIntegration.*", true);
}

}  // namespace
}  // namespace norvo::app_files
