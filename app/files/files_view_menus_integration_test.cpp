// The pane's context menus and commands against the real core and one
// loopback sshd reached through two logins (127.0.0.1 and localhost), which
// the panes take for two hosts: copy and move to the other pane, the clash
// dialog, Download to Downloads with its reveal on a private bus, the folder
// chooser and Get Info.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <nlohmann/json.hpp>

#include "app/files/file_info_sheet_view.h"
#include "app/files/file_reveal.h"
#include "app/files/files_collection.h"
#include "app/files/files_view.h"
#include "app/files/folder_chooser_sheet.h"
#include "app/kit/dialog_sheet.h"
#include "app/kit/dialog_view.h"
#include "base/testing/temp_dir.h"
#include "filebrowser/staging_folder.h"
#include "filebrowser/testing/integration_fixture.h"
#include "hosts/host_book_store.h"
#include "platform/testing/private_bus.h"

namespace norvo::app_files {
namespace {

namespace fs = std::filesystem;
namespace cv1 = ::norvo::core::v1;
using filebrowser::FileItem;
using filebrowser::FileMenuEntry;

// sha256sum prints 64 hex digits and then the file name, so the first 64 characters are the hash.
// The path is put between single quotes for the shell and must not contain one.
std::string menusSha256(const std::string& path) {
  const auto ran = sshc::testing::run("sha256sum '" + path + "'");
  return ran.output.substr(0, 64);
}

// Takes its argument by value, so the caller's destination stays as it was. Only the host name
// differs, which is enough to make the pane's destination count as another host though the same
// sshd answers.
cv1::Destination menusOtherLogin(cv1::Destination d) {
  d.set_host("localhost");
  return d;
}

// Sets up two panes, each given the other's model as its "other", as F5 and "Move to" need. Files
// are put on and read from the disk directly, so the checks don't rely on what the panes list.
class FilesMenusIntegration : public filebrowser::testing::FilesIntegration {
 protected:
  void SetUp() override {
    FilesIntegration::SetUp();
    connect::ConnectModel::Options options;
    // The book is stored in a temporary folder, where a test can read hosts.json back and the
    // user's own hosts are not touched.
    options.store = std::make_shared<hosts::HostBookStore>(book_.str() + "/hosts.json");
    connect_ = std::make_unique<connect::ConnectModel>(std::move(options));
    // Tests pass this same id to open(). menuFor() looks favourites up by it, so with another id
    // the menu would not find those of this host.
    box_.id = hosts::Uuid::random();
    box_.label = "Box";
    box_.address = "127.0.0.1";
    box_.user = sshc::testing::kTestUser;
    box_.port = host_->sshd().port();
    hosts::HostBook book;
    book.hosts = {box_};
    connect_->replaceBook(book);
    context_.connect = connect_.get();
    context_.queue = queue_;
    context_.texts = filesTexts();
    // Reads downloads_ at each call, so a test can point Downloads elsewhere by assigning to the
    // member after the views are made.
    context_.downloads = [this] { return downloads_; };
    // Made before either view, because the left one needs it as its other pane and the right one
    // as its own model.
    right_ = filebrowser::FilesModel::make(session_, queue_, history_);
    left_ = makeView(model_, right_, filebrowser::FileSide::kLeft);
    rightView_ = makeView(right_, model_, filebrowser::FileSide::kRight);
    QApplication::processEvents();
  }
  // The views go before the model made here, and the base fixture, which owns the session and the
  // left model, comes last.
  void TearDown() override {
    left_.reset();
    rightView_.reset();
    right_.reset();
    FilesIntegration::TearDown();
  }
  // context_ must be filled before this is called, since the view gets it in its constructor.
  std::unique_ptr<FilesView> makeView(std::shared_ptr<filebrowser::FilesModel> model,
                                      std::shared_ptr<filebrowser::FilesModel> other, filebrowser::FileSide side) {
    FilesView::Setup setup;
    setup.model = std::move(model);
    setup.other = std::move(other);
    setup.side = side;
    setup.search = [] { return std::string(); };
    auto view = std::make_unique<FilesView>(std::move(setup), context_);
    view->resize(700, 500);
    view->show();
    return view;
  }
  // A missing name is recorded as a failure, but the test goes on with an empty item, so a later
  // failure may just follow from this one.
  FileItem shown(const filebrowser::FilesModel& pane, const std::string& name) {
    for (const auto& item : pane.items())
      if (item.name == name) return item;
    ADD_FAILURE() << name << " is not listed";
    return {};
  }
  // Matches the start of a title, with case, because some titles end in a host, folder or file
  // name. The result points into entries, so the vector must outlive its use; entries that are not
  // actions are passed over.
  static const FileMenuEntry::Action* entry(const std::vector<FileMenuEntry>& entries, std::string_view prefix) {
    for (const auto& e : entries)
      if (const auto* a = std::get_if<FileMenuEntry::Action>(&e.entry); a && a->title.starts_with(prefix)) return a;
    return nullptr;
  }
  // Runs an entry as a click would, but only if it is there and enabled. A failed ASSERT leaves
  // this helper alone and not the test, which then carries on.
  void runEntry(const std::vector<FileItem>& items, std::string_view prefix) {
    // Kept in a local because the action found below is a pointer into this vector.
    const auto entries = left_->menuFor(items);
    const auto* a = entry(entries, prefix);
    ASSERT_NE(a, nullptr) << prefix;
    ASSERT_TRUE(a->enabled) << prefix;
    a->run();
  }
  // Presses the shown dialog's button titled `title`, the check box ticked as asked.
  bool answer(FilesView& view, const QString& title, bool forAll = false) {
    // The card appears only once queued events have run, so they are processed inside the wait.
    // Gives false if no dialog turns up.
    if (!until([&] {
          QApplication::processEvents();
          return view.dialogSheet()->card() != nullptr;
        }))
      return false;
    app_kit::NVDialog* card = view.dialogSheet()->card();
    if (forAll) {
      // A dialog without the check box counts as a failure, rather than being answered for one
      // file when all were meant.
      if (card->checkBox() == nullptr) return false;
      card->checkBox()->click();
    }
    for (QPushButton* button : card->buttons()) {
      if (button->text() != title) continue;
      button->click();
      return true;
    }
    return false;
  }

  base::testing::TempDir book_{"book"};
  base::testing::TempDir downloadsDir_{"downloads"};
  // Must stay below downloadsDir_: members are initialised in the order they are declared, and
  // this one reads the folder's path.
  std::string downloads_ = downloadsDir_.str();
  std::unique_ptr<connect::ConnectModel> connect_;
  hosts::SavedHost box_;
  FilesContext context_;
  std::shared_ptr<filebrowser::FilesModel> right_;
  std::unique_ptr<FilesView> left_;
  std::unique_ptr<FilesView> rightView_;
};

// Covers three cases in a row over the same files: a copy between two logins, name clashes in the
// target, and a move within one login. Each step relies on the files that the one before left
// behind.
TEST_F(FilesMenusIntegration, F5CopiesAcrossHostsMoveToMovesAndClashesAskTheUser) {
  // 300,003 bytes with a different ending, so that a copy that lost its tail or mixed up its parts
  // would change the hash compared below.
  put("src/a.bin", std::string(300000, 'a') + "end");
  put("src/b.txt", "b");
  put("src/c.txt", "c");
  put("dst/c.txt", "old c");
  model_->open(box(), "Box", box_.id, onHost("src"));
  ASSERT_TRUE(listed());
  // This login is not in the book, so there is no saved id to pass.
  right_->open(menusOtherLogin(box()), "Other", std::nullopt, onHost("dst"));
  ASSERT_TRUE(listed());

  model_->selection.set({onHost("src/a.bin")});
  QKeyEvent f5(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
  ASSERT_TRUE(left_->collection()->keyPressed(&f5));
  // The operation belongs to the pane that receives the files, so the wait is on the right model
  // although the key was pressed in the left.
  ASSERT_TRUE(ended(*right_));
  EXPECT_EQ(fileOps().back().kind(), cv1::FileOp::KIND_PLACE) << "between two hosts";
  EXPECT_EQ(menusSha256(onHost("dst/a.bin")), menusSha256(onHost("src/a.bin")));
  EXPECT_FALSE(entry(left_->menuFor({shown(*model_, "b.txt")}), "Move to Other")) << "another host";

  // A taken name asks in the target pane: Keep Both keeps both.
  model_->selection.set({onHost("src/c.txt")});
  ASSERT_TRUE(left_->collection()->keyPressed(&f5));
  ASSERT_TRUE(until([&] { return right_->nameTaken().has_value(); }));
  QApplication::processEvents();
  ASSERT_TRUE(answer(*rightView_, "Keep Both"));
  ASSERT_TRUE(ended(*right_));
  // The file that was there keeps its name and contents; the new one gets the number before its
  // extension, "c 2.txt".
  EXPECT_EQ(read("dst/c.txt"), "old c");
  EXPECT_EQ(read("dst/c 2.txt"), "c");
  // Replace, for all of two clashes.
  model_->selection.set({onHost("src/a.bin"), onHost("src/c.txt")});
  ASSERT_TRUE(left_->collection()->keyPressed(&f5));
  ASSERT_TRUE(until([&] { return right_->nameTaken().has_value(); }));
  // Both names are taken by now, a.bin by the first copy and c.txt from the start. One clash is
  // being asked about, which leaves one.
  EXPECT_EQ(right_->nameTaken()->remaining, 1);
  QApplication::processEvents();
  // The ticked box carries the answer over to the second clash, so no further dialog has to be
  // pressed.
  ASSERT_TRUE(answer(*rightView_, "Replace", true));
  ASSERT_TRUE(ended(*right_));
  EXPECT_EQ(read("dst/c.txt"), "c");
  EXPECT_FALSE(right_->nameTaken().has_value()) << "no second question";

  // The same login in both panes: Move to moves within the host.
  right_->open(box(), "Box", box_.id, onHost("dst"));
  ASSERT_TRUE(listed());
  // With both panes on one login the entry names the host's label and the target folder, and it is
  // a plain move, unlike the placing used between two hosts.
  runEntry({shown(*model_, "b.txt")}, "Move to Box \u203A dst");
  ASSERT_TRUE(ended(*right_));
  EXPECT_EQ(fileOps().back().kind(), cv1::FileOp::KIND_MOVE);
  EXPECT_FALSE(fs::exists(onHost("src/b.txt")));
  EXPECT_EQ(read("dst/b.txt"), "b");
}

// Downloads the same file twice into a folder that already has its name, then once into a place
// that cannot take it. A monitor on a private bus records the calls that ask a file manager to
// show the results.
TEST_F(FilesMenusIntegration, DownloadToDownloadsNumbersTheNameAndShowsTheFile) {
  // The calls stay on this bus, so no file manager of the desktop the test runs in is asked to
  // open a window.
  platform::testing::PrivateBus bus;
  ASSERT_TRUE(bus.running());
  base::testing::TempDir watch("monitor");
  const std::string heard = watch.str() + "/heard";
  // The child becomes dbus-monitor, with its output going to a file the test can read. If the
  // program cannot be started it leaves through _exit(), so it never runs the test process's exit
  // handlers or the rest of this test.
  const pid_t monitor = ::fork();
  if (monitor == 0) {
    const int out = ::open(heard.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::execlp("dbus-monitor", "dbus-monitor", "--address", bus.address().c_str(),
             "interface='org.freedesktop.FileManager1'", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Reads the whole file again at each call. Before the child has created it this gives an empty
  // string, which simply matches nothing.
  const auto monitorSaid = [&] {
    std::ifstream in(heard);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto waitFor = [&](const std::string& text) {
    // Up to 1000 rounds of 10 ms, so about ten seconds at most. The text is looked for once more
    // after the loop to tell success from running out of time.
    for (int i = 0; i < 1000 && monitorSaid().find(text) == std::string::npos; ++i) ::usleep(10'000);
    return monitorSaid().find(text) != std::string::npos;
  };
  // The monitor must be on the bus before the first download, or the call that shows the file
  // could pass unheard.
  ASSERT_TRUE(waitFor("NameAcquired")) << monitorSaid();
  QDBusConnection connection = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "files-reveal");
  context_.reveal = [connection](const std::string& path) { revealInFileManager(path, connection); };

  // Takes the plain name, so the first download has to become "a 2.txt" and the second "a 3.txt".
  std::ofstream(downloads_ + "/a.txt") << "mine";
  put("a.txt", "from the host");
  model_->open(box(), "Box", box_.id, host_->home());
  ASSERT_TRUE(listed());
  for (const char* expected : {"a 2.txt", "a 3.txt"}) {
    runEntry({shown(*model_, "a.txt")}, "Download to Downloads");
    ASSERT_TRUE(until([&] { return fs::exists(downloads_ + "/" + expected); })) << expected;
    // The call carries a file URL and not a path, so the name is encoded before it is looked for:
    // "a 2.txt" is heard as "a%202.txt".
    EXPECT_TRUE(waitFor(QUrl::fromLocalFile(QString::fromStdString(downloads_ + "/" + expected)).toString(QUrl::FullyEncoded).toStdString()))
        << monitorSaid();
  }
  EXPECT_NE(monitorSaid().find("member=ShowItems"), std::string::npos);
  std::ifstream kept(downloads_ + "/a.txt");
  // The user's own file was neither replaced nor changed by the two downloads.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "mine");
  ::kill(monitor, SIGTERM);
  ::waitpid(monitor, nullptr, 0);
  // Nothing is revealed after this point: the download below fails to be placed, and
  // downloadToDownloads() then returns before it calls reveal.
  QDBusConnection::disconnectFromBus("files-reveal");

  // A Downloads that cannot take the file: the pane says so and the copy stays staged.
  downloads_ = downloadsDir_.str() + "/not-a-folder";
  // A plain file now sits at the path given as Downloads, so no file can be put inside it.
  std::ofstream(downloads_) << "x";
  runEntry({shown(*model_, "a.txt")}, "Download to Downloads");
  ASSERT_TRUE(until([&] { return model_->reportIsError(); }));
  EXPECT_NE(model_->report().find("could not be put in Downloads"), std::string::npos) << model_->report();
  bool staged = false;
  // Each transfer has a folder of its own under the staging folder, so the search goes down into
  // them. The copy is still there because the clean-up is reached only after a successful placing.
  for (const auto& e : fs::recursive_directory_iterator(filebrowser::stagingFolder("Downloads")))
    staged = staged || e.path().filename() == "a.txt";
  EXPECT_TRUE(staged);
}

// Follows the sheet from the menu entry to the finished move, and checks which folders it offers
// for the items being moved.
TEST_F(FilesMenusIntegration, TheChooserMovesIntoTheFolderItShows) {
  // A name that ends in a slash makes a folder. The four entries cover a folder to be moved, a
  // target, a hidden folder and a file.
  put("src/item/", "");
  put("src/dst/", "");
  put("src/.hidden/", "");
  put("src/f.txt", "f");
  model_->open(box(), "Box", box_.id, onHost("src"));
  ASSERT_TRUE(listed());
  // The capital T matters, as titles are matched with case: "Move to" followed by a place is the
  // entry for the other pane, while this one opens the chooser.
  runEntry({shown(*model_, "item"), shown(*model_, "f.txt")}, "Move To\u2026");
  FolderChooserSheet* sheet = left_->chooserSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->confirmButton()->text(), "Move Here");
  // The path is empty until the chooser has its first folder, so the title and rows are read only
  // after that.
  ASSERT_TRUE(until([&] { return !sheet->chooser()->path().empty(); }));
  EXPECT_EQ(sheet->title()->text(), "src");
  std::vector<std::pair<std::string, bool>> rows;
  for (int i = 0; i < sheet->rows()->count(); ++i) {
    auto* row = sheet->rows()->item(i);
    const QString name = row->data(Qt::AccessibleTextRole).toString();
    // Some rows carry their name as accessible text; the others are known by the text they show.
    rows.emplace_back((name.isEmpty() ? row->text() : name).toStdString(), bool(row->flags() & Qt::ItemIsEnabled));
  }
  // Files and hidden folders are left out. "item" is listed but disabled, since a folder cannot be
  // moved into itself.
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, bool>>{{"Enclosing Folder", true}, {"dst", true}, {"item", false}}));
  // Row 1 is "dst" in the list just checked, after "Enclosing Folder" at 0.
  sheet->choose(1);
  ASSERT_TRUE(until([&] { return sheet->chooser()->path() == onHost("src/dst"); }));
  QApplication::processEvents();
  EXPECT_EQ(sheet->title()->text(), "dst");
  QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
  ASSERT_TRUE(ended(*model_));
  // The sheet's closing callback swaps the view's pointer for nullptr, so a finished chooser is no
  // longer reachable from the view.
  EXPECT_EQ(left_->chooserSheet(), nullptr);
  EXPECT_TRUE(fs::is_directory(onHost("src/dst/item")));
  EXPECT_EQ(read("src/dst/f.txt"), "f");
}

// Opens the sheet four times: for a folder's count, for a count cut short, for a change of
// permissions that works and for one the host refuses.
TEST_F(FilesMenusIntegration, GetInfoCountsAFolderAndAppliesPermissions) {
  // Four bytes here and two in the next file: these are the 6 bytes and 2 items expected once the
  // count is done.
  put("info/one.txt", "1234");
  put("info/two.txt", "56");
  put("mode.sh", "x");
  put("roots.txt", "r");
  ::chmod(onHost("mode.sh").c_str(), 04755);
  ::chown(onHost("roots.txt").c_str(), 0, 0);
  model_->open(box(), "Box", box_.id, host_->home());
  ASSERT_TRUE(listed());

  left_->getInfo(shown(*model_, "info"));
  FileInfoSheetView* sheet = left_->infoSheet();
  ASSERT_NE(sheet, nullptr);
  // No events have run since the sheet was made, so the count cannot have been answered and the
  // placeholder is still shown.
  EXPECT_EQ(sheet->facts().front(), (std::pair<QString, QString>{"Size", "Counting\u2026"}));
  ASSERT_TRUE(until([&] { return !sheet->sheet().info()->counting(); }));
  QApplication::processEvents();
  EXPECT_EQ(sheet->facts().front().second.toStdString(), filesTexts().byteCount(6) + " \u00B7 2 items");
  EXPECT_EQ(sheet->kindLabel()->text(), "Folder");
  // Closing also schedules the sheet for deletion, so the pointer held here must not be used
  // again; the next part fetches a new one.
  sheet->doneButton()->click();
  EXPECT_EQ(left_->infoSheet(), nullptr);

  // Closing while the count runs cancels it.
  const auto cancels = sentOf(cv1::AppToCore::kCancelFileOp);
  left_->getInfo(shown(*model_, "info"));
  // Closed at once, before any reply could be handled, so there is surely a count left to cancel.
  left_->infoSheet()->reject();
  EXPECT_EQ(sentOf(cv1::AppToCore::kCancelFileOp), cancels + 1);

  left_->getInfo(shown(*model_, "mode.sh"));
  sheet = left_->infoSheet();
  // Both the count and the owner come from the host, so the mode is read only when the two have
  // arrived.
  ASSERT_TRUE(until([&] { return !sheet->sheet().info()->counting() && !sheet->sheet().info()->owner().empty(); }));
  QApplication::processEvents();
  // All four digits are shown: the leading 4 is the set-user-ID bit of 04755.
  EXPECT_EQ(sheet->modeLabel()->text(), "4755");
  EXPECT_FALSE(sheet->applyButton()->isEnabled());
  // The first index is the class (owner, group, everyone) and the second the right (read, write,
  // execute), each from 0.
  sheet->box(1, 1)->click();  // group write
  EXPECT_TRUE(sheet->applyButton()->isEnabled());
  // Apply compares with the file's present mode and does not count clicks, so a box put back as it
  // was leaves nothing to apply.
  sheet->box(1, 1)->click();
  EXPECT_FALSE(sheet->applyButton()->isEnabled()) << "tick and untick";
  sheet->box(2, 2)->click();  // everyone execute off
  sheet->applyButton()->click();
  EXPECT_FALSE(sheet->applyButton()->isEnabled()) << "while the change runs";
  ASSERT_TRUE(ended(*model_));
  QApplication::processEvents();
  // Taking execute (1) from everyone turns 4755 into 4754. The leading 4 has no box in this step
  // and must come through the change unharmed.
  EXPECT_EQ(sshc::testing::run("stat -c %a '" + onHost("mode.sh") + "'").output, "4754\n");
  // Off again, because the mode just set is now the one the boxes are compared with.
  EXPECT_FALSE(sheet->applyButton()->isEnabled());
  sheet->doneButton()->click();

  // A file of root's: the host refuses, Apply stays on and the pane says why.
  left_->getInfo(shown(*model_, "roots.txt"));
  sheet = left_->infoSheet();
  ASSERT_TRUE(until([&] { return !sheet->sheet().info()->owner().empty(); }));
  // Write for everyone, a change that only root or the file's owner may make.
  sheet->box(2, 1)->click();
  sheet->applyButton()->click();
  ASSERT_TRUE(ended(*model_));
  QApplication::processEvents();
  EXPECT_TRUE(model_->reportIsError()) << model_->report();
  EXPECT_TRUE(sheet->applyButton()->isEnabled());
  sheet->doneButton()->click();
}

// Takes one file through a chain of changes, each checked on the disk. The order matters: the
// archive made early is later extracted, and at the end deleted for good.
TEST_F(FilesMenusIntegration, ChangeEntriesAndTheTrashRunThroughTheirDialogs) {
  put("w/a.txt", "a");
  put("w/backup.TAR.GZ", "");
  model_->open(box(), "Box", box_.id, onHost("w"));
  ASSERT_TRUE(listed());
  // The Trash's path is not known at once after opening, and go() needs it further down.
  ASSERT_TRUE(until([&] { return !model_->trashFolder().empty(); }));
  // Counts what is on the disk, so it does not depend on the pane having listed the change. Two
  // files and the duplicate make 3.
  const auto count = [&] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(onHost("w"))) ++n;
    return n;
  };
  runEntry({shown(*model_, "a.txt")}, "Duplicate");
  ASSERT_TRUE(ended(*model_));
  EXPECT_EQ(count(), 3u);
  // The operation's end and the new listing are two separate events; items are looked up only in a
  // list that has caught up.
  ASSERT_TRUE(listed());
  runEntry({shown(*model_, "a.txt")}, "Compress \u201Ca.txt\u201D");
  ASSERT_TRUE(ended(*model_));
  ASSERT_TRUE(fs::exists(onHost("w/a.txt.zip"))) << model_->report();
  // Frees the name "a.txt" for the file in the archive, so that extracting does not meet a clash.
  // The rename is done behind the pane's back, hence the reload.
  fs::rename(onHost("w/a.txt"), onHost("w/original.txt"));
  model_->reload();
  ASSERT_TRUE(listed());
  runEntry({shown(*model_, "a.txt.zip")}, "Extract");
  ASSERT_TRUE(ended(*model_));
  EXPECT_EQ(read("w/a.txt"), "a") << model_->report();
  ASSERT_TRUE(listed());

  // Move to Trash, then Put Back from the Trash, then Delete Immediately… after its question.
  runEntry({shown(*model_, "original.txt")}, "Move to Trash");
  ASSERT_TRUE(ended(*model_));
  EXPECT_FALSE(fs::exists(onHost("w/original.txt")));
  model_->go(model_->trashFolder(), true);
  ASSERT_TRUE(listed());
  ASSERT_TRUE(model_->isTrash());
  const FileItem trashed = shown(*model_, "original.txt");
  // The full path the file came from is kept with the item; Put Back has to return it there.
  EXPECT_EQ(trashed.trashedFrom, onHost("w/original.txt"));
  left_->getInfo(trashed);
  std::vector<QString> labels;
  for (const auto& [label, value] : left_->infoSheet()->facts()) labels.push_back(label);
  // These two facts are expected for an item in the Trash, on top of the usual ones.
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Deleted"), labels.end());
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Was in"), labels.end());
  left_->infoSheet()->reject();
  runEntry({trashed}, "Put Back");
  ASSERT_TRUE(ended(*model_));
  EXPECT_EQ(read("w/original.txt"), "a");

  model_->go(onHost("w"), true);
  ASSERT_TRUE(listed());
  runEntry({shown(*model_, "a.txt.zip")}, "Move to Trash");
  ASSERT_TRUE(ended(*model_));
  model_->go(model_->trashFolder(), true);
  ASSERT_TRUE(listed());
  // The entry only puts up the question. Nothing is deleted until answer() presses its button.
  runEntry({shown(*model_, "a.txt.zip")}, "Delete Immediately\u2026");
  ASSERT_TRUE(answer(*left_, "Delete"));
  ASSERT_TRUE(ended(*model_));
  ASSERT_TRUE(listed());
  for (const auto& item : model_->items()) EXPECT_NE(item.name, "a.txt.zip");
}

// Checks both results outside the menu: the text on the system clipboard, and the favourite in the
// book as well as in its file.
TEST_F(FilesMenusIntegration, CopyPathAndAddToFavourites) {
  put("p/a", "a");
  put("p/b", "b");
  put("p/c/", "");
  model_->open(box(), "Box", box_.id, onHost("p"));
  ASSERT_TRUE(listed());
  // Paths are joined by line breaks, one to a line, with none after the last.
  runEntry({shown(*model_, "a"), shown(*model_, "b"), shown(*model_, "c")}, "Copy Path");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
            onHost("p/a") + "\n" + onHost("p/b") + "\n" + onHost("p/c"));

  runEntry({shown(*model_, "c")}, "Add to Favourites");
  ASSERT_EQ(connect_->book().favouritesOf(box_.id).size(), 1u);
  std::ifstream saved(book_.str() + "/hosts.json");
  // With exceptions turned off, a broken file gives a discarded value instead of a throw;
  // contains() is then false and the check below fails in the normal way.
  const auto stored = nlohmann::json::parse(saved, nullptr, false);
  ASSERT_TRUE(stored.contains("favourites"));
  EXPECT_EQ(stored["favourites"].at(0).value("path", ""), onHost("p/c"));
  // menuFor() reads the favourites anew at each call, so the folder just added is no longer
  // offered.
  EXPECT_EQ(entry(left_->menuFor({shown(*model_, "c")}), "Add to Favourites"), nullptr);
}

}  // namespace
}  // namespace norvo::app_files
