// The running pane's list uses the collection: its menu, its keys, the
// clipboard and drops all reach the pane's model.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QKeyEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include "app/files/files_table_testing.h"
#include "app/files/files_collection.h"
#include "app/files/files_view.h"
#include "connect/destination_text.h"
#include "filebrowser/testing/model_fixture.h"

namespace norvo::app_files {
namespace {

// Runs one real pane over the base fixture's model. The test answers listings by hand and reads
// requests back from what was sent, so no host is involved.
class FilesViewActionsTest : public filebrowser::testing::FilesModelTest {
 protected:
  void SetUp() override {
    FilesModelTest::SetUp();
    // The shared pasteboard is process-wide, so the one in place is kept here and put back in
    // TearDown(). Without that, later tests would see what this one copied.
    previous_ = filebrowser::FilesPasteboard::shared();
    filebrowser::FilesPasteboard::setShared(board_);
    context_.connect = &connect_;
    context_.queue = queue_;
    context_.texts = filesTexts();
    FilesView::Setup setup;
    setup.model = model_;
    setup.search = [] { return std::string(); };
    view_ = std::make_unique<FilesView>(std::move(setup), context_);
    view_->resize(600, 400);
    view_->show();
    model_->open(sshHost("box"), "Box", std::nullopt, "/d");
    // Gives "/d" one file and one folder: "a" is there to be copied or dragged, "sub" to be
    // dropped on.
    answerListing(lastListing(), "/d", {{"a"}, {"sub", true}});
    // Lets queued events run, so that the rows are in the table before a test asks where one of
    // them is.
    QApplication::processEvents();
  }
  void TearDown() override {
    // The view goes first, while the pasteboard, the model and the connect model it was built with
    // are still in place.
    view_.reset();
    filebrowser::FilesPasteboard::setShared(previous_);
    FilesModelTest::TearDown();
  }
  QPoint rowOf(const QString& name) const {
    return testing::tableRowCentre(*view_->table(), name);
  }
  // Sent straight to the viewport, as Qt does for a mouse click. sendEvent() returns only after
  // the event is handled, so the menu can be looked at on the next line.
  void rightClick(QPoint at) {
    QWidget* viewport = view_->table()->viewport();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &event);
  }
  // The title must match in full, including a closing ellipsis. Gives nullptr when there is no
  // such entry, so callers check before they trigger it.
  QAction* menuAction(const QString& title) const {
    for (QAction* action : view_->table()->menu()->actions())
      if (action->text() == title) return action;
    return nullptr;
  }
  std::string boxKey() const { return connect::destinationKey(*model_->destination()); }

  std::shared_ptr<filebrowser::MemoryPasteboard> board_ = std::make_shared<filebrowser::MemoryPasteboard>();
  std::shared_ptr<filebrowser::FilesPasteboard> previous_;
  connect::ConnectModel connect_;
  FilesContext context_;
  // Declared after connect_ and context_, so it would be destroyed before them even if TearDown()
  // had not reset it.
  std::unique_ptr<FilesView> view_;
};

TEST_F(FilesViewActionsTest, TheContextMenuCopiesAndTheFolderMenuPastes) {
  rightClick(rowOf("a"));
  ASSERT_NE(view_->table()->menu(), nullptr);
  EXPECT_EQ(model_->selection(), std::set<std::string>{"/d/a"}) << "a click outside the selection selects the row";
  QAction* trash = menuAction("Move to Trash");
  ASSERT_NE(trash, nullptr);
  EXPECT_TRUE(FileMenu::destructive(trash));
  EXPECT_EQ(trash->shortcut(), QKeySequence(Qt::Key_Delete));
  ASSERT_NE(menuAction("Copy"), nullptr);
  menuAction("Copy")->trigger();
  // The board holds the host's key and the path, not the file's contents. That is enough for Paste
  // to see that source and target are on one host.
  EXPECT_EQ(board_->copiedHostItems(), (std::vector<filebrowser::HostItem>{{boxKey(), "/d/a"}}));
  view_->table()->menu()->close();

  // On empty space, the folder's menu: Paste copies the item into "/d".
  rightClick(QPoint(300, 380));
  // The entry is here because Copy has just put an item on the board; the clicked point is below
  // the two rows.
  ASSERT_NE(menuAction("Move Item Here"), nullptr);
  EXPECT_EQ(menuAction("Move Item Here")->shortcut(), QKeySequence("Ctrl+Alt+V"));
  EXPECT_EQ(menuAction("New Folder\u2026")->shortcut(), QKeySequence("Ctrl+Alt+Shift+N"));
  menuAction("Paste")->trigger();
  // Source and target share a host, so Paste sends a single copy request to the core.
  ASSERT_EQ(sent_->of(filebrowser::cv1::AppToCore::kFileOp).size(), 1u);
  EXPECT_EQ(sent_->of(filebrowser::cv1::AppToCore::kFileOp).back().file_op().kind(),
            filebrowser::cv1::FileOp::KIND_COPY);
}

TEST_F(FilesViewActionsTest, F7AsksForANameAndHostItemsDroppedOnAFolderMoveThere) {
  QKeyEvent f7(QEvent::KeyPress, Qt::Key_F7, Qt::NoModifier);
  // The key goes directly to the collection, so the result does not hang on which widget has the
  // focus in a test run.
  EXPECT_TRUE(view_->collection()->keyPressed(&f7));
  EXPECT_TRUE(view_->dialog().get().has_value()) << "New Folder asks for a name first";
  view_->dialog().clear();  // the sheet over the pane takes drops while it is up
  QApplication::processEvents();

  QMimeData data;
  // The same form a drag out of a pane has: the app's own MIME type, with one line for each host
  // key and path.
  data.setData(QString::fromStdString(filebrowser::hostItemType()),
               QByteArray::fromStdString(filebrowser::encodeHostItemLines({{boxKey(), "/d/a"}})));
  auto* viewport = view_->table()->viewport();
  // Qt sets a drop's source only during a real drag of this process, so the
  // test says that this one is.
  view_->table()->setOrigin([](const QDropEvent*) { return true; });
  // Both actions are offered and no modifier is held, so the choice is left to the table: within
  // one host it picks a move. Qt's order is kept too, with the enter event before the drop.
  QDragEnterEvent enter(rowOf("sub"), Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &enter);
  EXPECT_EQ(enter.dropAction(), Qt::MoveAction);
  QDropEvent drop(rowOf("sub"), Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &drop);
  EXPECT_TRUE(drop.isAccepted());
  const auto ops = sent_->of(filebrowser::cv1::AppToCore::kFileOp);
  ASSERT_EQ(ops.size(), 1u);
  // The drop landed on the row of "sub", so the target is that folder and not "/d", the folder
  // shown.
  EXPECT_EQ(ops.back().file_op().target(), "/d/sub");
  EXPECT_EQ(ops.back().file_op().kind(), filebrowser::cv1::FileOp::KIND_PLACE);
}

// The list's value names the folder shown even when the folder's entries are
// those of the one before: a file dropped on the background of the second of
// two empty folders is uploaded there, not into the first (nor nowhere).
TEST_F(FilesViewActionsTest, FilesDroppedOnTheBackgroundGoIntoTheFolderShown) {
  QTemporaryDir local;
  const QString file = local.filePath("notes.txt");
  // Creates an empty file, so the dropped URL names something that exists on disk.
  QFile(file).open(QIODevice::WriteOnly);
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(file)});
  // Says that the drag comes from outside the app, so its local file is to be uploaded.
  view_->table()->setOrigin([](const QDropEvent*) { return false; });
  const QPoint background(300, 380);
  // The first round sets the scene and the second is the real check: the entries are empty both
  // times, and only the folder's path tells the two listings apart.
  for (const char* folder : {"/empty", "/also-empty"}) {
    model_->go(folder, true);
    answerListing(lastListing(), folder, {});
    QDragEnterEvent enter(background, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view_->table()->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted()) << folder;
    QDropEvent drop(background, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view_->table()->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted()) << folder;
    // Sent requests pile up over both rounds, so in the second round there is an older upload in
    // front; back() is the one this drop made.
    const auto uploads = sent_->of(filebrowser::cv1::AppToCore::kUpload);
    ASSERT_FALSE(uploads.empty()) << folder;
    EXPECT_EQ(uploads.back().upload().directory(), folder);
    EXPECT_EQ(uploads.back().upload().local_path(), file.toStdString());
  }
}

}  // namespace
}  // namespace norvo::app_files
