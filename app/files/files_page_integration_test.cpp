// The files pane against the real core: a saved host on a loopback sshd
// in a book of the test's own, this computer, a host nobody answers on,
// uploads picked in the importer, an upload cancelled from its row in the
// status line, and the pane's toolbar, search, problem view and looks at
// files walking the host.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/files/files_table_testing.h"
#include "app/files/files_host_picker.h"
#include "app/files/files_pane_layout.h"
#include "app/files/files_pane_toolbar.h"
#include "app/files/files_status_line.h"
#include "app/kit/components.h"
#include "app/files/files_places_views.h"
#include "app/files/files_view.h"
#include "app/panes/pane_lines.h"
#include "app/panes/transfer_row.h"
#include "connect/destination_text.h"
#include "core/sshc/testing/sshd.h"
#include "filebrowser/files_pane_tasks.h"
#include "filebrowser/testing/integration_fixture.h"
#include "terminalkit/testing/resource_folder.h"

namespace norvo::app_files {
namespace {

namespace fs = std::filesystem;

// Shows one FilesView over the base fixture's model in a real 800 by 600 widget, with two saved
// hosts in the book. Tests act on the widgets or on `model_` directly; both reach the same model,
// so the view has to follow changes it did not start itself.
class FilesPaneIntegration : public filebrowser::testing::FilesIntegration {
 protected:
  void SetUp() override {
    FilesIntegration::SetUp();
    box_ = savedHost("Loopback Box", host_->sshd().port());
    silent_ = savedHost("Nobody", sshc::testing::freePort());
    hosts::HostBook book;
    book.hosts = {box_, silent_};
    connect_.replaceBook(book);
    // The context holds a plain pointer to `connect_`, a fixture member, which therefore has to
    // outlive the view.
    context_.connect = &connect_;
    context_.queue = queue_;
    context_.texts = filesTexts();
    FilesView::Setup setup;
    setup.model = model_;
    setup.search = [] { return std::string(); };
    view_ = std::make_unique<FilesView>(std::move(setup), context_);
    view_->resize(800, 600);
    view_->show();
    QApplication::processEvents();
  }
  void TearDown() override {
    // The view shares the base fixture's model and queue, so it goes before the base takes its own
    // things down. Left to the member's destructor, it would go only after that.
    view_.reset();
    FilesIntegration::TearDown();
  }
  static hosts::SavedHost savedHost(std::string label, int port) {
    hosts::SavedHost h;
    // The random id is what `hostID()` is compared with later; two hosts made here stay distinct
    // even with equal labels.
    h.id = hosts::Uuid::random();
    h.label = std::move(label);
    h.address = "127.0.0.1";
    h.user = sshc::testing::kTestUser;
    h.port = port;
    return h;
  }
  // Finds a tile by object name, so "Loopback Box" looks for "files.host.Loopback Box". Null when
  // the picker has no such tile.
  QWidget* tile(const std::string& title) const {
    for (QWidget* t : view_->picker()->hostTiles())
      if (t->objectName() == QString::fromStdString("files.host." + title)) return t;
    return nullptr;
  }
  QStringList shownNames() const {
    return testing::tableNames(*view_->table());
  }
  // Opens the loopback host at `relative` below its home and waits for the listing.
  void openAt(const std::string& relative) {
    // An empty `relative` opens the home itself. The `ASSERT_TRUE` below returns from this helper
    // only: after a failed wait the test is marked failed, but its body runs on.
    model_->open(box(), "Box", box_.id, relative.empty() ? host_->home() : onHost(relative));
    ASSERT_TRUE(listed());
    QApplication::processEvents();
  }
  // For buttons that lead to a listing: it waits for that listing, then runs the pending events so
  // that the widgets are up to date when the caller looks at them.
  void click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(listed());
    QApplication::processEvents();
  }
  FilesPaneToolbar& bar() const { return *view_->toolbar(); }
  // Returns a copy, and a default item when the name is not listed, so a wrong name shows up only
  // in what the caller does next.
  static filebrowser::FileItem itemNamed(const filebrowser::FilesModel& model, const std::string& name) {
    for (const auto& item : model.items())
      if (item.name == name) return item;
    return {};
  }

  connect::ConnectModel connect_;
  FilesContext context_;
  hosts::SavedHost box_;
  hosts::SavedHost silent_;
  std::unique_ptr<FilesView> view_;
};

TEST_F(FilesPaneIntegration, TilesOpenTheHostOrThisComputerAtHome) {
  put("notes.txt", "n");
  put("docs/", "");
  QWidget* boxTile = tile("Loopback Box");
  ASSERT_NE(boxTile, nullptr);
  QTest::mouseClick(boxTile, Qt::LeftButton);
  ASSERT_TRUE(listed());
  EXPECT_EQ(model_->hostName(), "Loopback Box");
  EXPECT_EQ(model_->hostID(), std::optional(box_.id));
  EXPECT_EQ(model_->path(), host_->home()) << model_->problem().value_or("");
  EXPECT_EQ(view_->toolbar()->placesButton()->text(), "Loopback Box");
  EXPECT_EQ(shownNames(), (QStringList{"docs", "notes.txt"}));

  // Leaving the host brings the picker back, which the click on the device tile below needs.
  model_->leaveHost();
  // The model's path is compared as text, so symbolic links in HOME are resolved first; otherwise
  // two spellings of one folder would differ.
  const fs::path here = fs::canonical(std::getenv("HOME"));
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // click starts the listing.
  std::ofstream(here / "local-only.txt") << "l";
  QTest::mouseClick(view_->picker()->deviceTile(), Qt::LeftButton);
  ASSERT_TRUE(listed());
  EXPECT_EQ(model_->hostName(), "This computer");
  EXPECT_EQ(model_->path(), here.string());
  // Asks only whether the file is among the names, since this home may hold others.
  EXPECT_TRUE(shownNames().contains("local-only.txt"));
}

// The real core's places of the loopback host show in a places section as
// the window's sidebar makes it for the pane, and a click on one lists its
// folder in the pane.
TEST_F(FilesPaneIntegration, ThePlacesOfTheHostShowAndOpenTheirFolders) {
  put("Documents/report.txt", "r");
  QTest::mouseClick(tile("Loopback Box"), Qt::LeftButton);
  ASSERT_TRUE(listed());
  // The places come through requests of their own, so a finished listing is not enough: the
  // section is made once none of them is outstanding.
  ASSERT_TRUE(until([&] { return session_->placeRequests.size() == 0; }));
  FilesPlacesSetup setup;
  setup.model = model_;
  setup.connect = &connect_;
  // The section only reports the chosen path; this closure takes the model there. The back stack
  // checked at the end shows that the home was recorded on the way.
  setup.open = [this](const std::string& path) { model_->go(path, true); };
  FilesPlacesSection places(std::move(setup), 13, 28);
  places.show();
  QApplication::processEvents();
  std::vector<std::string> names;
  // Adds "*" to the name of a marked row, so one comparison covers both order and mark: "Home*"
  // means the Home row is marked while the pane is at home.
  for (auto* row : places.rows()) names.push_back(row->place().name + (row->marked() ? "*" : ""));
  // Guards the iterator range of three and `names[3]` below. Further places after the fourth are
  // allowed.
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
            (std::vector<std::string>{"Home*", "Documents", "Computer"}));
  EXPECT_EQ(names[3], "Trash");
  QTest::mouseClick(places.findChild<QWidget*>("files.place.Documents"), Qt::LeftButton);
  ASSERT_TRUE(listed());
  EXPECT_EQ(model_->path(), host_->home() + "/Documents");
  EXPECT_EQ(shownNames(), QStringList{"report.txt"});
  EXPECT_EQ(model_->backStack(), (std::vector<std::string>{host_->home()}));
}

TEST_F(FilesPaneIntegration, AnUnreachableHostStillOpensAndShowsTheProblem) {
  QWidget* silentTile = tile("Nobody");
  ASSERT_NE(silentTile, nullptr);
  QTest::mouseClick(silentTile, Qt::LeftButton);
  // The wait also ends when the listing fails, which is the outcome wanted here.
  ASSERT_TRUE(listed());
  EXPECT_TRUE(model_->destination());
  ASSERT_TRUE(model_->problem());
  EXPECT_FALSE(view_->picker()->isVisible());
  // `isVisibleTo` asks whether the widget would show along with the view, so the answer does not
  // depend on the window being on screen.
  EXPECT_TRUE(view_->paneLayout()->problemView()->isVisibleTo(view_.get()));
  EXPECT_EQ(view_->paneLayout()->problemView()->text()->text().toStdString(), *model_->problem());
}

TEST_F(FilesPaneIntegration, PickedFilesGoUpIntoTheShownFolderAndCancellingSendsNothing) {
  put("inbox/", "");
  model_->open(box(), "Box", box_.id, onHost("inbox"));
  ASSERT_TRUE(listed());
  const fs::path picked = fs::path(std::getenv("HOME")) / "picked";
  fs::create_directories(picked);
  std::ofstream(picked / "one.txt") << "first";
  // The length is given because the text starts with a NUL: without it the string would be empty,
  // and the check for 3 bytes on the host could not pass.
  std::ofstream(picked / "two.bin") << std::string("\0\1\2", 3);

  view_->pickFiles();
  ASSERT_NE(view_->importer(), nullptr);
  // First round: the importer is dismissed, and not one upload message may have been sent.
  view_->importer()->reject();
  QApplication::processEvents();
  EXPECT_EQ(sentOf(filebrowser::cv1::AppToCore::kUpload), 0u);

  view_->pickFiles();
  QFileDialog* importer = view_->importer();
  ASSERT_NE(importer, nullptr);
  EXPECT_EQ(importer->fileMode(), QFileDialog::ExistingFiles);
  importer->setDirectory(QString::fromStdString(picked.string()));
  // Several names in one text, each in quotes, is how the dialog's name field writes a choice of
  // more than one file.
  importer->selectFile("\"one.txt\" \"two.bin\"");
  // `accept` is protected in QFileDialog but public in QDialog. The call is virtual, so going
  // through the base still runs the file dialog's own version.
  static_cast<QDialog*>(importer)->accept();  // QFileDialog checks the picked files first
  // One message goes out for each picked file, already by the time `accept` returns.
  EXPECT_EQ(sentOf(filebrowser::cv1::AppToCore::kUpload), 2u);
  ASSERT_TRUE(until([&] { return read("inbox/one.txt") == "first" && read("inbox/two.bin").size() == 3; }));
  ASSERT_TRUE(until([&] { return shownNames() == QStringList({"one.txt", "two.bin"}); }));
}

TEST_F(FilesPaneIntegration, ABigUploadShowsItsRowAndCancelEndsIt) {
  put("inbox/", "");
  model_->open(box(), "Box", box_.id, onHost("inbox"));
  ASSERT_TRUE(listed());
  const fs::path big = fs::path(std::getenv("HOME")) / "big.bin";
  {
    // The braces around this block close the stream, so all 200 blocks of 1,048,576 bytes
    // (209,715,200 in all) are on disk before the upload starts. The size gives the test time to
    // cancel a running transfer.
    std::ofstream out(big, std::ios::binary);
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 200; ++i) out << block;
  }
  model_->upload({filebrowser::StagedFile{big.string(), "big.bin", false}});
  ASSERT_EQ(model_->transfers().size(), 1u);
  // Taken by value, because the model's list is empty by the end while the transfer's state is
  // still to be read.
  const auto transfer = model_->transfers().front();
  FilesStatusLine* line = view_->statusLine();
  ASSERT_EQ(line->transferRows().size(), 1u);
  // A reference into the row itself: it may be used only until the cancelled transfer's row leaves
  // the line.
  const auto& row = line->transferRows().front()->parts();
  EXPECT_EQ(row.arrow->text(), QStringLiteral("\u2191"));
  EXPECT_EQ(row.name->text(), QStringLiteral("big.bin"));
  // Waits for the first bytes, so that Cancel meets a transfer that is under way and not one that
  // has yet to start.
  ASSERT_TRUE(until([&] { return transfer->done() > 0; }));
  QApplication::processEvents();  // a row added to the shown line shows from the event loop
  EXPECT_TRUE(row.bar->isVisible());
  EXPECT_EQ(row.button->text(), QStringLiteral("Cancel"));
  QTest::mouseClick(row.button, Qt::LeftButton);
  // Waits for any end, not for the cancelled state: an upload that completed first then fails at
  // the next line at once instead of running into the time limit.
  ASSERT_TRUE(until([&] { return !std::holds_alternative<session::FileTransfer::Running>(transfer->state()); }));
  EXPECT_TRUE(std::holds_alternative<session::FileTransfer::Cancelled>(transfer->state()));
  // A cancelled transfer leaves the list and its row the line.
  EXPECT_TRUE(model_->transfers().empty());
  EXPECT_TRUE(line->transferRows().empty());
}


TEST_F(FilesPaneIntegration, ThePathBarEnclosingFolderBackAndForwardWalkTheHost) {
  put("a/b/c/file.txt", "f");
  openAt("a/b/c");
  ASSERT_EQ(bar().partButtons().size(), 4u);  // ~ a b c
  // The parts are ~, a, b and c, so index 2 is a/b. With the next click on the enclosing folder,
  // the back stack holds a/b/c and then a/b, which the two Back clicks take off in reverse order.
  click(bar().partButtons().at(2));
  EXPECT_EQ(model_->path(), onHost("a/b"));
  click(bar().enclosingButton());
  EXPECT_EQ(model_->path(), onHost("a"));
  click(bar().backButton());
  EXPECT_EQ(model_->path(), onHost("a/b"));
  click(bar().backButton());
  EXPECT_EQ(model_->path(), onHost("a/b/c"));
  // Opening the host at a/b/c left nothing to go back to, so Back ends here.
  EXPECT_FALSE(bar().backButton()->isEnabled());
  click(bar().forwardButton());
  EXPECT_EQ(model_->path(), onHost("a/b"));
  // After the single Forward step the folder a is still ahead. Going home by the path bar is a new
  // step and drops it, which the last check relies on.
  click(bar().partButtons().at(0));
  EXPECT_EQ(model_->path(), host_->home());
  EXPECT_FALSE(bar().forwardButton()->isEnabled()) << "going in clears Forward";
}

TEST_F(FilesPaneIntegration, ASubfolderSearchFindsFilesAndTheStatusLineCountsThem) {
  put("tree/x/one.log", "1");
  put("tree/y/z/two.log", "2");
  put("tree/three.txt", "3");
  openAt("tree");
  bar().searchField()->field()->setText("log");
  // The choice of scope shows only once there is a search text, so the text has to be set before
  // the scope button is clicked.
  ASSERT_TRUE(bar().scopePicker()->isVisible());
  QTest::mouseClick(bar().scopeButton(filebrowser::FileSearchScope::kSubfolders), Qt::LeftButton);
  // A search waits for `kSearchDelay` after a change. Moving the queue's time on by that much
  // starts it without a real pause.
  queue_->advance(filebrowser::kSearchDelay);
  // Both conditions are needed: the second match can arrive while the search is still running,
  // when the status line does not yet give its final count.
  ASSERT_TRUE(until([&] { return model_->found().size() == 2 && !model_->searching(); }));
  QApplication::processEvents();
  EXPECT_EQ(view_->table()->model()->rowCount(), 2);
  // The folders are tree, tree/x, tree/y and tree/y/z. one.log and two.log match, three.txt does
  // not.
  EXPECT_EQ(view_->statusLine()->status().main->text, "2 items found in 4 folders.");
}

TEST_F(FilesPaneIntegration, AFolderThatCannotBeListedShowsTheProblemViewAndHomeLeavesIt) {
  put("locked/secret.txt", "s");
  // These rights do not hold back root: run as root, the folder would be listed, and the first
  // assertion below would print "listed".
  fs::permissions(onHost("locked"), fs::perms::none);
  openAt("locked");
  FilesProblemView* problem = view_->paneLayout()->problemView();
  ASSERT_TRUE(problem->isVisibleTo(view_.get())) << model_->problem().value_or("listed");
  EXPECT_FALSE(problem->text()->text().isEmpty());
  EXPECT_TRUE(problem->homeButton()->isVisibleTo(view_.get()));
  // The folder is still locked, so the second try fails as well and the view has to stay.
  click(problem->tryAgainButton());
  EXPECT_TRUE(problem->isVisibleTo(view_.get()));
  click(problem->homeButton());
  EXPECT_EQ(model_->path(), host_->home());
  EXPECT_FALSE(problem->isVisibleTo(view_.get()));
  // Back asks for the folder again, so the problem is found anew after the home had cleared it.
  click(bar().backButton());
  EXPECT_EQ(model_->path(), onHost("locked"));
  EXPECT_TRUE(problem->isVisibleTo(view_.get()));
  // An ordinary user cannot remove the contents of a folder without rights, so they are given
  // back.
  fs::permissions(onHost("locked"), fs::perms::owner_all);
}

TEST_F(FilesPaneIntegration, AProblemWhileItemsAreListedShowsNoProblemView) {
  put("shown/one.txt", "1");
  openAt("shown");
  // The rights go only after the item was listed, so the refresh fails while the earlier item is
  // still held. That is what separates this case from a folder that never listed.
  fs::permissions(onHost("shown"), fs::perms::none);
  refresh();
  // Given back before the checks, so that a failed assertion does not leave the folder locked.
  fs::permissions(onHost("shown"), fs::perms::owner_all);
  ASSERT_TRUE(model_->problem());
  EXPECT_EQ(model_->items().size(), 1u);
  EXPECT_NE(view_->paneLayout()->shown(), filebrowser::FilesContent::problem);
  EXPECT_FALSE(view_->paneLayout()->problemView()->isVisibleTo(view_.get()));
}

TEST_F(FilesPaneIntegration, LookingAtFilesOpensTheViewerOrThePreview) {
  put("look/", "");
  QImage(4, 4, QImage::Format_RGB32).save(QString::fromStdString(onHost("look/dot.png")));
  put("look/notes.txt", "plain words\n");
  put("look/NOTES", "more plain words\n");
  // Here too the length is given because of a NUL inside, which would otherwise cut the content to
  // one byte.
  put("look/blob", std::string("\x89\0\1\2\3\xff\xfe", 7));
  openAt("look");
  const auto look = [&](const std::string& name) { view_->collectionActions().quickLook({itemNamed(*model_, name)}); };
  struct Case {
    std::string name;
    bool viewer;
  };
  // A window may not have been made yet, or may have been made and closed again; both count as not
  // shown.
  const auto shown = [](QWidget* window) { return window != nullptr && window->isVisible(); };
  // NOTES and blob both lack a suffix yet open in different windows, so the name alone cannot
  // decide. The order also alternates, so that each case follows one of the other kind.
  for (const Case& c : {Case{"notes.txt", true}, Case{"dot.png", false}, Case{"NOTES", true}, Case{"blob", false}}) {
    // Both windows are closed first; one left open by the case before would satisfy or spoil the
    // checks of this one.
    if (view_->viewer()) view_->viewer()->close();
    if (view_->previewWindow()) view_->previewWindow()->close();
    look(c.name);
    if (c.viewer) {
      ASSERT_TRUE(until([&] { return shown(view_->viewer()); })) << c.name;
      EXPECT_FALSE(shown(view_->previewWindow())) << c.name;
    } else {
      ASSERT_TRUE(until([&] { return shown(view_->previewWindow()); })) << c.name;
      EXPECT_FALSE(shown(view_->viewer())) << c.name;
    }
  }
}

TEST_F(FilesPaneIntegration, UploadPutsAPickedFileOnTheHost) {
  put("inbox/", "");
  openAt("inbox");
  const fs::path picked = fs::path(std::getenv("HOME")) / "picked.txt";
  std::ofstream(picked) << "picked";
  // A second pane over the model, whose importer picks that file.
  FilesView::Setup setup;
  setup.model = model_;
  // Takes the place of the file dialog and hands over the path at once. It captures `picked` by
  // reference, which is declared before the view and so outlives it.
  setup.importFiles = [&](std::function<void(const std::vector<std::string>&)> pick) { pick({picked.string()}); };
  FilesView picking(std::move(setup), context_);
  picking.show();
  QApplication::processEvents();
  QTest::mouseClick(picking.toolbar()->uploadButton(), Qt::LeftButton);
  ASSERT_TRUE(until([&] { return read("inbox/picked.txt") == "picked"; }));
}

TEST_F(FilesPaneIntegration, ARowDroppedOnAPathPartMovesIntoThatFolder) {
  put("inbox/sub/moveme.txt", "m");
  openAt("inbox/sub");
  // An event made by hand has no running drag behind it, so the toolbar's question about the
  // origin is answered with yes.
  bar().setOriginForTests([](const QDropEvent*) { return true; });
  // The parts are ~, inbox and sub, so index 1 is the parent of the folder shown.
  QPushButton* inbox = bar().partButtons().at(1);
  ASSERT_EQ(inbox->text(), "inbox");
  QMimeData data;
  // The item carries the key of its destination besides its path, made from the same `box()` the
  // pane is open on.
  data.setData(QString::fromStdString(filebrowser::hostItemType()),
               QByteArray::fromStdString(filebrowser::encodeHostItem(
                   {connect::destinationKey(box()), onHost("inbox/sub/moveme.txt")})));
  // A drop reaches a widget only after it has accepted the drag entering it, so the two events are
  // sent in that order. Both point at `data`, which has to outlive them.
  QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(inbox, &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(5, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(inbox, &drop);
  // The new place is awaited first; that the old one is then gone tells a move from a copy.
  ASSERT_TRUE(until([&] { return fs::exists(onHost("inbox/moveme.txt")); }));
  EXPECT_FALSE(fs::exists(onHost("inbox/sub/moveme.txt")));
}

}  // namespace
}  // namespace norvo::app_files
