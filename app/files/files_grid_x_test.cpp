// The icon grid's drags under a real X server with the real mouse
// (xdotool), the real core and one loopback sshd reached as two hosts (its
// address written two ways, so two host keys): tiles dragged onto a folder
// of the other pane's list move on the same host, copy with Alt, and copy
// to the other host; a file another program drags onto a folder tile is
// uploaded into that folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "app/files/files_grid.h"
#include "app/files/files_table_testing.h"
#include "app/files/files_view.h"
#include "app/files/testing/other_program_drag.h"
#include "app/kit/testing/under_x.h"
#include "app/files/testing/under_x_fixture.h"

namespace norvo::app_files {
namespace {

namespace fs = std::filesystem;

// One constant serves the fixture, the rerun in the last test and the other program's drag, so all
// of them agree on the name.
constexpr char kGridDragsChild[] = "NORVO_FILES_GRID_DRAGS_CHILD";

class FilesGridDragsIntegration : public testing::FilesUnderX {
 protected:
  FilesGridDragsIntegration() : FilesUnderX(kGridDragsChild) {}
  void SetUp() override {
    FilesUnderX::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it is checked
    // here before anything is built on the session.
    if (IsSkipped() || HasFatalFailure()) return;
    // The second pane's model shares the session, queue and history of the first, as two panes of
    // one window.
    other_ = filebrowser::FilesModel::make(session_, queue_, history_);
    window_ = std::make_unique<QWidget>();
    auto* sides = new QHBoxLayout(window_.get());
    sides->setContentsMargins(0, 0, 0, 0);
    // The second pass swaps the two models, so each view knows the other pane's model. The left
    // view ends up in grids_, the right one in lists_.
    for (const auto& [model, other, side] : {std::tuple{model_, other_, filebrowser::FileSide::kLeft},
                                             std::tuple{other_, model_, filebrowser::FileSide::kRight}}) {
      FilesView::Setup setup;
      setup.model = model;
      setup.other = other;
      setup.side = side;
      setup.search = [] { return std::string(); };
      auto* view = new FilesView(std::move(setup), context_, window_.get());
      sides->addWidget(view);
      (side == filebrowser::FileSide::kLeft ? grids_ : lists_) = view;
    }
    // The real mouse can only reach points on the screen. The window spans x 200 to 1600 and y 0
    // to 640, which fits the 1700x700 screen asked for in the last test.
    window_->setGeometry(200, 0, 1400, 640);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    // Each file's content is its own original path, so holds() can tell from the bytes alone which
    // file arrived.
    for (const char* name : {"src/a.txt", "src/b.txt", "src/c.txt"}) put(name, name);
    for (const char* name : {"src/inbox/", "moved/", "copied/", "across/"}) put(name, "");
    model_->asIcons.set(true);
    model_->open(box(), "Box", std::nullopt, onHost("src"));
    ASSERT_TRUE(listed());
  }
  void TearDown() override {
    // gtest runs TearDown even after a SetUp that skipped or failed, and window_ is still null
    // then.
    if (!window_) return;
    // The views go first because they use both models, then the second model, and the base fixture
    // last, since it holds the session both were built on.
    window_.reset();
    other_.reset();
    FilesUnderX::TearDown();
  }
  static filebrowser::cv1::Destination otherLogin() {
    auto d = box();
    d.set_host("127.1");  // the same server, another host key
    return d;
  }
  // The centre of the tile named `name`, in the grid's viewport; null when none is.
  QPoint tileCentre(const std::string& name) const {
    FilesGrid* grid = grids_->grid();
    for (std::size_t i = 0; i < grid->items().size(); ++i)
      if (grid->items()[i].name == name) return grid->tileRect(i).center();
    // No tile has its centre at (0, 0), so a null point can only mean that the name is absent.
    return {};
  }
  QPoint tileAt(const std::string& name) const { return grids_->grid()->viewport()->mapToGlobal(tileCentre(name)); }
  // The centre of the list row that shows `name`, on the screen.
  QPoint rowAt(const QString& name) const {
    const FilesTableView* table = lists_->table();
    const QPoint centre = testing::tableRowCentre(*table, name);
    // Null is passed on unmapped, because mapping would turn it into a real screen point and
    // listRight could no longer wait for the row.
    return centre.isNull() ? centre : table->viewport()->mapToGlobal(centre);
  }
  // The real mouse presses at `from`, moves, and lets go at `to`.
  void drag(QPoint from, QPoint to, bool alt) {
    auto at = [](QPoint p) { return QString::number(p.x()) + " " + QString::number(p.y()); };
    // Qt starts a drag only once the pressed mouse has moved far enough, 10 pixels by default; the
    // first step of 12 and 12 counts as 24. The last step of 2 pixels gives the target one more
    // move before the release. Alt goes down before the press and up after the drop, so it is held
    // when the drop's action is chosen.
    const QString script = QString(alt ? "xdotool keydown alt; " : "") + "xdotool mousemove " + at(from) +
                           " mousedown 1 sleep 0.3 mousemove " + at(from + QPoint(12, 12)) + " sleep 0.3 mousemove " +
                           at(to) + " sleep 0.3 mousemove " + at(to + QPoint(0, 2)) + " sleep 0.3 mouseup 1" +
                           (alt ? "; xdotool keyup alt" : "");
    QProcess xdotool;
    xdotool.start("sh", {"-c", script});
    // The drag happens in this same process, so the wait must keep its event loop running; a
    // blocking wait for the script would leave the mouse events unhandled.
    untilSeen([&] { return xdotool.state() == QProcess::NotRunning; });
  }
  void listRight(const filebrowser::cv1::Destination& where) {
    other_->open(where, "Other", std::nullopt, host_->home());
    ASSERT_TRUE(listed());
    // The listing can arrive before its rows are drawn. The "moved" folder lies in the home folder
    // throughout, so its row shows that the table is ready to be aimed at.
    ASSERT_TRUE(untilSeen([&] { return !rowAt("moved").isNull(); }));
  }
  void selectAll() {
    std::set<std::string> all;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) all.insert(onHost(std::string("src/") + name));
    // The selection holds full paths, not names. It leaves out the inbox folder, which must stay
    // where it is.
    model_->selection.set(all);
    QApplication::processEvents();
  }
  bool holds(const std::string& folder) {
    // Transfers finish in their own time, so the three files are polled for until all have their
    // full content.
    return untilSeen([&] {
      return read(folder + "/a.txt") == "src/a.txt" && read(folder + "/b.txt") == "src/b.txt" &&
             read(folder + "/c.txt") == "src/c.txt";
    });
  }

  std::shared_ptr<filebrowser::FilesModel> other_;
  std::unique_ptr<QWidget> window_;
  FilesView* grids_ = nullptr;
  FilesView* lists_ = nullptr;
};

TEST_F(FilesGridDragsIntegration, TilesDraggedOntoTheOtherPaneMoveOrCopy) {
  ASSERT_TRUE(grids_->grid()->isVisible());
  // Three files and the inbox folder.
  ASSERT_EQ(grids_->grid()->items().size(), 4u);
  listRight(box());

  // The copy comes first because it leaves the sources in place for the move that follows. Only
  // b.txt is pressed, yet all three files must arrive, which shows that the whole selection
  // travels.
  selectAll();
  drag(tileAt("b.txt"), rowAt("copied"), true);
  ASSERT_TRUE(holds("copied")) << model_->report();
  EXPECT_TRUE(fs::exists(onHost("src/a.txt"))) << "Alt copies";

  drag(tileAt("b.txt"), rowAt("moved"), false);
  ASSERT_TRUE(holds("moved")) << model_->report();
  // The sources may vanish later than the targets appear, so their removal has its own wait.
  ASSERT_TRUE(untilSeen([&] { return !fs::exists(onHost("src/a.txt")) && !fs::exists(onHost("src/c.txt")); }));

  // The move emptied src of these files, so they are written again, and the grid must show its
  // four tiles before one can be aimed at.
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) put(std::string("src/") + name, std::string("src/") + name);
  model_->reload();
  ASSERT_TRUE(listed());
  ASSERT_TRUE(untilSeen([&] { return grids_->grid()->items().size() == 4; }));
  listRight(otherLogin());
  selectAll();
  // No Alt this time: the other host alone must turn the move into a copy.
  drag(tileAt("a.txt"), rowAt("across"), false);
  ASSERT_TRUE(holds("across")) << other_->report();
  EXPECT_TRUE(fs::exists(onHost("src/a.txt"))) << "another host copies";
}

TEST_F(FilesGridDragsIntegration, AFileAnotherProgramDragsOntoAFolderTileIsUploadedThere) {
  const fs::path local = fs::path(std::getenv("HOME")) / "from-elsewhere.bin";
  std::string bytes;
  // The cast keeps the low eight bits, so i = 20 gives 260 and is stored as 4. As 13 is odd, each
  // run of 256 bytes holds every byte value once, zeros and line ends included, and any text
  // conversion on the way would show.
  for (int i = 0; i < 50000; ++i) bytes += static_cast<char>(i * 13);
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before the drag offers it.
  std::ofstream(local, std::ios::binary) << bytes;
  testing::OtherProgramDrag source{kGridDragsChild};
  const testing::DragWait wait = [this](const std::function<bool()>& done) { return untilSeen(done); };
  ASSERT_TRUE(source.start("file:" + QString::fromStdString(local.string()), wait)) << source.said().toStdString();
  ASSERT_FALSE(tileCentre("inbox").isNull());
  // The drop point is in the viewport's own coordinates, unlike the screen points that drag()
  // takes.
  const auto drop = source.dropOnto(grids_->grid()->viewport(), tileCentre("inbox"), true, wait);
  const std::string said = drop.said.toStdString();
  ASSERT_TRUE(drop.answered) << said;
  EXPECT_TRUE(drop.said.contains("drag ended: 1")) << said;  // copied
  // The remote file can be seen while it is still growing, so the size is awaited first and the
  // bytes are compared once afterwards.
  ASSERT_TRUE(untilSeen([&] { return read("src/inbox/from-elsewhere.bin").size() == bytes.size(); }))
      << said << "; uploads sent: " << sentOf(filebrowser::cv1::AppToCore::kUpload)
      << "; report: " << model_->report();
  EXPECT_EQ(read("src/inbox/from-elsewhere.bin"), bytes);
  EXPECT_TRUE(fs::exists(local)) << "the file stays where it was";
}

// The filter must keep matching the fixture's name, or the rerun would find no drags to test. A
// missing tool skips the test before anything is started.
TEST(FilesGridDragsUnderX, Run) {
  for (const char* tool : {"xvfb-run", "xdotool"}) {
    if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << "needs " << tool << " (make deps)";
  }
  app_kit::testing::rerunUnderX(kGridDragsChild, "1700x700x24", "FilesGridDragsIntegration.*", true);
}

}  // namespace
}  // namespace norvo::app_files
