// The files page under a real X server with the real keyboard (xdotool),
// the real core and a loopback sshd: the keys every Linux file manager
// shares, each checked on the host's disk, on the clipboard through xclip,
// or in what the pane shows; and the keyboard that goes with the pane that
// looks active, so that Delete after F5 trashes the copy, not the original.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <filesystem>
#include <fstream>

#include "app/files/files_page.h"
#include "app/files/files_pane_layout.h"
#include "app/files/files_pane_toolbar.h"
#include "app/files/files_pasteboard.h"
#include "app/files/files_table_testing.h"
#include "app/kit/dialog_sheet.h"
#include "app/kit/testing/under_x.h"
#include "app/textviewer/file_text_view.h"
#include "base/testing/temp_dir.h"
#include "app/files/testing/under_x_fixture.h"

namespace norvo::app_files {
namespace {

namespace fs = std::filesystem;

// The fixture and rerunUnderX are both given this one name; they have to agree on it for the child
// run.
constexpr char kKeysChild[] = "NORVO_FILES_KEYS_X_CHILD";

// Puts a FilesPage into a real, active window over two models that share one session, queue and
// history. Input comes from xdotool as separate processes, so nothing has happened yet when a key
// is sent: each effect is waited for with untilSeen before the next key that depends on it.
class FilesKeysX : public testing::FilesUnderX {
 protected:
  FilesKeysX() : FilesUnderX(kKeysChild) {}
  void SetUp() override {
    FilesUnderX::SetUp();
    // A skip or fatal failure in the base SetUp only returns to here, so it has to be checked.
    // Returning leaves window_ null, which TearDown uses to tell that nothing was built.
    if (IsSkipped() || HasFatalFailure()) return;
    // The shared pasteboard and the files clipboard outlive a single test. The former board is
    // kept for TearDown to put back, and the clipboard is emptied so that a copy made by an
    // earlier test cannot be pasted here.
    previousBoard_ = filebrowser::FilesPasteboard::shared();
    filebrowser::FilesPasteboard::setShared(std::make_shared<QtFilesPasteboard>());
    filebrowser::FilesModel::filesClipboard().reset();
    // Downloads land in a temporary folder, and a reveal is only recorded for the test to compare.
    context_.downloads = [this] { return downloads_.path().string(); };
    context_.reveal = [this](const std::string& path) { revealed_.push_back(path); };
    panes_ = std::make_shared<filebrowser::FilesPanes>(model_, filebrowser::FilesModel::make(session_, queue_, history_));
    window_ = std::make_unique<QWidget>();
    auto* row = new QHBoxLayout(window_.get());
    row->setContentsMargins(0, 0, 0, 0);
    page_ = new FilesPage(panes_, context_, FilesPage::Search{[this] { return search_; }, {}, nullptr}, true,
                          window_.get());
    row->addWidget(page_);
    // The window lies within the 1400x760 screen that runUnderX asks for, so every row and button
    // can be reached by the pointer.
    window_->setGeometry(0, 0, 1300, 640);
    window_->show();
    // Keys from xdotool go to the window that holds the keyboard, so no test may start before this
    // one is active.
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }
  void TearDown() override {
    if (!window_) return;
    // The window takes the page with it, so the views are gone before the fixture lets go of the
    // panes and before the base fixture tears down its own parts.
    window_.reset();
    panes_.reset();
    filebrowser::FilesPasteboard::setShared(previousBoard_);
    FilesUnderX::TearDown();
  }

  // A program run to its end while this process keeps answering X (the
  // clipboard's owner is this process); its output.
  QString run(const QString& program, const QStringList& args) {
    // A blocking waitForFinished would stop the event loop, and xclip would then wait for
    // clipboard data that this process could not deliver. The exit code is not looked at; a
    // program that cannot start also ends as NotRunning and gives empty output.
    QProcess process;
    process.start(program, args);
    EXPECT_TRUE(untilSeen([&] { return process.state() == QProcess::NotRunning; })) << program.toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
  }
  // Keys as the X server gives them, one combination after the other.
  void keys(const QStringList& combos) {
    // All combinations go to one xdotool call, 60 ms apart, with no wait for the page between
    // them. Where a key needs the effect of the one before it, the caller has to split the list
    // and wait.
    QStringList args{"key", "--clearmodifiers", "--delay", "60"};
    run("xdotool", args + combos);
  }
  void type(const QString& text) { run("xdotool", {"type", "--delay", "30", text}); }
  QString clipboard() { return run("xclip", {"-selection", "clipboard", "-o"}); }
  // Moves the pointer to `at` and clicks there. A bare X server may put the
  // pointer elsewhere on a move (seen: the height scaled by the screen's
  // shape), so the move is made again until the pointer is where it was sent.
  void click(QPoint at) {
    const QString x = QString::number(at.x()), y = QString::number(at.y());
    for (int attempt = 0; attempt < 5; ++attempt) {
      run("xdotool", {"mousemove", x, y});
      const QString where = run("xdotool", {"getmouselocation"});
      // The closing space keeps a longer number from matching: for y 20 the text "y:200 " does not
      // pass. After five misses the click is made wherever the pointer is.
      if (where.startsWith("x:" + x + " y:" + y + " ")) break;
    }
    run("xdotool", {"click", "1"});
  }
  // A click on the row showing `name` in a pane's list.
  // The row is looked for where it is on screen once the layout has settled:
  // a pane shown a moment ago may still be placing its toolbar.
  void clickRow(FilesView& pane, const QString& name) {
    QPoint at, before;
    ASSERT_TRUE(untilSeen([&] {
      // exchange returns the position of the previous poll, so the condition holds only when two
      // polls in a row find the row at the same place. A null centre means that the name is not
      // listed yet.
      before = std::exchange(at, pane.table()->viewport()->mapToGlobal(testing::tableRowCentre(*pane.table(), name)));
      return pane.table()->isVisible() && !testing::tableRowCentre(*pane.table(), name).isNull() && at == before;
    })) << name.toStdString() << " is not listed";
    click(at);
    // Waiting for focus and for a selection of exactly this path means that keys sent next reach
    // the table and act on this row alone.
    const std::string path = pane.model()->path() + "/" + name.toStdString();
    ASSERT_TRUE(untilSeen([&] { return pane.table()->hasFocus() && pane.model()->selection() == std::set{path}; }))
        << name.toStdString() << " is not selected";
  }
  bool shows(FilesView& pane, const QString& name) { return testing::tableNames(*pane.table()).contains(name); }
  // A file can appear or vanish on disk while its operation is still finishing. The steps
  // therefore check the disk together with idle(), so that the next key does not arrive in the
  // middle of the work.
  bool idle() { return !panes_->left()->running() && !panes_->right()->running() && !history_->busy(); }
  static bool there(const std::string& relative) { return fs::exists(onHost(relative)); }
  static bool inTrash(const std::string& name) { return there(".local/share/Trash/files/" + name); }

  std::shared_ptr<filebrowser::FilesPasteboard> previousBoard_;
  std::shared_ptr<filebrowser::FilesPanes> panes_;
  std::unique_ptr<QWidget> window_;
  // Owned by window_ as its child, so it is not deleted on its own and dangles once the window is
  // gone.
  FilesPage* page_ = nullptr;
  std::string search_;
  base::testing::TempDir downloads_{"files-keys-downloads"};
  std::vector<std::string> revealed_;
};

// F5 copies into the other pane and selects the copy there, which makes
// that pane active: the keyboard goes with it, so Delete trashes the copy.
TEST_F(FilesKeysX, AfterF5DeleteTrashesTheCopyAndTheOriginalStays) {
  put("src/report.txt", "report");
  put("dst/", "");
  // The split comes before the views are fetched: changing it makes the page discard its views and
  // build new ones, and references taken earlier would point at the old ones.
  panes_->split.set(true);
  panes_->left()->open(box(), "Box", std::nullopt, onHost("src"));
  panes_->right()->open(box(), "Box", std::nullopt, onHost("dst"));
  ASSERT_TRUE(listed());
  FilesView& left = *page_->leftPane();
  FilesView& right = *page_->rightPane();
  clickRow(left, "report.txt");
  // The left pane has to be active at the start, or the move to the right one below would prove
  // nothing.
  ASSERT_FALSE(panes_->focusedRight());

  keys({"F5"});
  ASSERT_TRUE(untilSeen([&] { return there("dst/report.txt") && idle() && shows(right, "report.txt"); }))
      << panes_->right()->report();
  // The lit pane and the keyboard are two separate states. FilesPage::focusChanged brings them
  // together by calling takeKeyboard on the active view, and Delete follows the keyboard.
  ASSERT_TRUE(untilSeen([&] { return panes_->focusedRight() && right.table()->hasFocus(); }))
      << "the accent bar moved to the right pane, the keyboard with it";
  EXPECT_TRUE(page_->barLit(filebrowser::FileSide::kRight));

  keys({"Delete"});
  ASSERT_TRUE(untilSeen([&] { return !there("dst/report.txt") && idle(); })) << panes_->right()->report();
  EXPECT_TRUE(inTrash("report.txt"));
  EXPECT_EQ(read("src/report.txt"), "report") << "the original stays";
  EXPECT_FALSE(left.table()->hasFocus());
}

// One pane, key by key; each step's effect on the host's disk, the
// clipboard or what the pane shows.
TEST_F(FilesKeysX, TheKeysOfALinuxFileManager) {
  put("work/one.txt", "one");
  put("work/two.txt", "two");
  put("work/.secret", "s");
  put("work/sub/", "");
  auto& m = *panes_->left();
  m.open(box(), "Box", std::nullopt, onHost("work"));
  ASSERT_TRUE(listed());
  FilesView& pane = *page_->leftPane();
  ASSERT_TRUE(untilSeen([&] { return shows(pane, "one.txt"); }));

  // act sends the keys and done is polled until it holds. An empty name marks a step that carries
  // on from the one before it, such as the Ctrl+Y after the Ctrl+Z that gives it something to
  // redo.
  struct Step {
    const char* what;
    std::function<void()> act;
    std::function<bool()> done;
  };
  // The order matters, since each step starts from the folder, clipboard and files the last one
  // left. Paste, undo, redo, undo, redo ends with one.txt in work/sub, where the Delete step later
  // needs it; the moves through the history end in work, where two.txt is picked for the move.
  const Step steps[] = {
      {"Ctrl+C with nothing selected leaves the clipboard as it was",
       [&] {
         QApplication::clipboard()->setText("the user's own text");
         // The point is 60 to the right of and 20 above the lower left corner of the list, below
         // its few rows, so the click selects nothing.
         click(pane.table()->viewport()->mapToGlobal(pane.table()->viewport()->rect().bottomLeft() + QPoint(60, -20)));
         keys({"ctrl+c"});
       },
       [&] { return clipboard() == "the user's own text"; }},
      {"Ctrl+C puts the item on the clipboard, as its path for other programs",
       [&] {
         clickRow(pane, "one.txt");
         keys({"ctrl+c"});
       },
       [&] { return clipboard() == QString::fromStdString(onHost("work/one.txt")); }},
      {"Return opens a folder",
       [&] {
         // The copy made in the step before stays on the clipboard while the folder changes, so
         // the next step can paste one.txt into work/sub.
         clickRow(pane, "sub");
         keys({"Return"});
       },
       [&] { return m.path() == onHost("work/sub"); }},
      {"Ctrl+V pastes the copy", [&] { keys({"ctrl+v"}); },
       [&] { return read("work/sub/one.txt") == "one" && idle(); }},
      {"Ctrl+Z undoes the paste", [&] { keys({"ctrl+z"}); }, [&] { return !there("work/sub/one.txt") && idle(); }},
      {"Ctrl+Shift+Z redoes it", [&] { keys({"ctrl+shift+z"}); }, [&] { return there("work/sub/one.txt") && idle(); }},
      {"Ctrl+Y redoes too", [&] { keys({"ctrl+z"}); }, [&] { return !there("work/sub/one.txt") && idle(); }},
      {"", [&] { keys({"ctrl+y"}); }, [&] { return there("work/sub/one.txt") && idle(); }},
      {"Backspace goes up a folder", [&] { keys({"BackSpace"}); }, [&] { return m.path() == onHost("work"); }},
      {"Alt+Left goes back", [&] { keys({"alt+Left"}); }, [&] { return m.path() == onHost("work/sub"); }},
      {"Alt+Right goes forward", [&] { keys({"alt+Right"}); }, [&] { return m.path() == onHost("work"); }},
      {"Alt+Up goes up a folder", [&] { keys({"alt+Up"}); }, [&] { return m.path() == host_->home(); }},
      {"", [&] { keys({"alt+Left"}); }, [&] { return m.path() == onHost("work") && shows(pane, "two.txt"); }},
      {"Ctrl+A selects everything shown",
       [&] {
         // The click gives the table the keyboard and selects one row; Ctrl+A has to widen that to
         // all. Ctrl+C then makes the selection readable from outside.
         clickRow(pane, "two.txt");
         keys({"ctrl+a", "ctrl+c"});
       },
       [&] {
         // Three paths are expected out of four entries: the folder first, then the files by name,
         // and .secret left out because it is hidden at this point.
         return clipboard().split('\n', Qt::SkipEmptyParts) ==
                QStringList({QString::fromStdString(onHost("work/sub")), QString::fromStdString(onHost("work/one.txt")),
                             QString::fromStdString(onHost("work/two.txt"))});
       }},
      {"Ctrl+H shows hidden files", [&] { keys({"ctrl+h"}); }, [&] { return shows(pane, ".secret"); }},
      {"Ctrl+H again hides them", [&] { keys({"ctrl+h"}); }, [&] { return !shows(pane, ".secret"); }},
      {"Ctrl+X then Ctrl+V in a typed location moves",
       [&] {
         clickRow(pane, "two.txt");
         keys({"ctrl+x", "ctrl+l"});
         // Until the location field has the keyboard, the next Ctrl+A would select rows in the
         // table instead of the text to be replaced.
         ASSERT_TRUE(untilSeen([&] { return pane.toolbar()->locationField()->hasFocus(); }));
         keys({"ctrl+a"});
         type(QString::fromStdString(onHost("work/sub")));
         keys({"Return"});
         // Both the new folder and the table's focus are needed: a Ctrl+V sent while the field
         // still has the keyboard would go to the field, not to the files.
         ASSERT_TRUE(untilSeen([&] { return m.path() == onHost("work/sub") && pane.table()->hasFocus(); }))
             << m.path() << " field " << pane.toolbar()->locationField()->text().toStdString() << " visible "
             << pane.toolbar()->locationField()->isVisible() << " focus "
             << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
         keys({"ctrl+v"});
       },
       [&] { return there("work/sub/two.txt") && !there("work/two.txt") && idle(); }},
      {"F2 renames",
       [&] {
         clickRow(pane, "two.txt");
         keys({"F2"});
         // The sheet can be visible before its field has the keyboard, so both are waited for.
         // Ctrl+A then makes the typed name replace the whole old one, extension included,
         // whatever part was selected at first.
         ASSERT_TRUE(untilSeen([&] { return pane.dialogSheet()->sheet() != nullptr && pane.dialogSheet()->sheet()->isVisible(); }));
         ASSERT_TRUE(untilSeen([&] { return qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr; }));
         keys({"ctrl+a"});
         type("renamed.txt");
         keys({"Return"});
       },
       [&] { return read("work/sub/renamed.txt") == "two" && idle(); }},
      {"Shift+Delete deletes for good once asked",
       [&] {
         // The rename was checked on the host's disk, and the list may show the new name a little
         // later.
         ASSERT_TRUE(untilSeen([&] { return shows(pane, "renamed.txt"); }));
         clickRow(pane, "renamed.txt");
         keys({"shift+Delete"});
         QWidget* button = nullptr;
         // The button is looked up afresh on each poll, as the sheet may not exist yet on the
         // first ones. Being absent from the Trash as well is what tells this deletion from a
         // plain Delete.
         ASSERT_TRUE(untilSeen([&] {
           button = pane.dialogSheet()->sheet() == nullptr
                        ? nullptr
                        : pane.dialogSheet()->sheet()->findChild<QWidget*>("dialog.button.Delete");
           return button != nullptr && button->isVisible();
         }));
         click(button->mapToGlobal(button->rect().center()));
       },
       [&] { return !there("work/sub/renamed.txt") && !inTrash("renamed.txt") && idle(); }},
      {"Delete moves to the Trash",
       [&] {
         clickRow(pane, "one.txt");
         keys({"Delete"});
       },
       [&] { return !there("work/sub/one.txt") && inTrash("one.txt") && idle(); }},
      {"Ctrl+R lists the folder again",
       [&] {
         // Written straight to the host's disk and not through the page, so that the listing has
         // something new to show.
         put("work/sub/late.txt", "l");
         keys({"ctrl+r"});
       },
       [&] { return shows(pane, "late.txt"); }},
      {"F5 does too in one pane",
       [&] {
         // This test leaves the panes unsplit. With two panes the same key copies across, as in
         // the first test.
         put("work/sub/later.txt", "l");
         keys({"F5"});
       },
       [&] { return shows(pane, "later.txt"); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    // An ASSERT inside a lambda leaves only the lambda, so the failure has to be checked here to
    // stop the test.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(untilSeen(step.done)) << m.report() << " in " << m.path();
  }
}

// Return on a host's text file opens the viewer, whose More menu fetches
// the file into Downloads as the context menu does.
TEST_F(FilesKeysX, TheViewerOfAHostsFileDownloadsIt) {
  put("notes.md", "# notes\n");
  panes_->left()->open(box(), "Box", std::nullopt, host_->home());
  ASSERT_TRUE(listed());
  FilesView& pane = *page_->leftPane();
  clickRow(pane, "notes.md");
  keys({"Return"});
  ASSERT_TRUE(untilSeen([&] { return pane.viewer() != nullptr && pane.viewer()->isVisible(); }));
  app_textviewer::FileTextView& viewer = *pane.viewer();
  QToolButton* more = nullptr;
  for (auto* button : viewer.findChildren<QToolButton*>())
    if (button->text() == "More") more = button;
  ASSERT_NE(more, nullptr);
  // The menu runs a loop of its own until it closes: its item is clicked
  // from a timer of that loop, by a program of its own.
  QMenu* menu = viewer.moreMenu();
  bool offered = false;
  QTimer pick;
  // Every 100 ms the timer looks whether the menu has opened; it stops on the first sight of it,
  // so the item is clicked once.
  pick.setInterval(100);
  QObject::connect(&pick, &QTimer::timeout, [&] {
    if (!menu->isVisible()) return;
    pick.stop();
    for (QAction* a : menu->actions()) {
      if (a->text() != "Download to Downloads") continue;
      offered = true;
      const QPoint at = menu->mapToGlobal(menu->actionGeometry(a).center());
      const QString x = QString::number(at.x()), y = QString::number(at.y());
      // The program is started detached, so this handler returns at once and the menu's own loop
      // is free to receive the click. The shell line repeats the move up to five times, as click()
      // does.
      QProcess::startDetached("sh", {"-c", "for i in 1 2 3 4 5; do xdotool mousemove " + x + " " + y +
                                               "; xdotool getmouselocation | grep -q 'x:" + x + " y:" + y +
                                               " ' && break; done; xdotool click 1"});
    }
    // Without the item nothing would close the menu, and the wait below would run out before the
    // check on offered could report the cause.
    if (!offered) menu->close();
  });
  // The timer has to run before the click, since click() keeps the event loop turning and the menu
  // may open, and hold control, before it returns.
  pick.start();
  click(more->mapToGlobal(more->rect().center()));
  ASSERT_TRUE(untilSeen([&] { return !menu->isVisible(); }));
  ASSERT_TRUE(offered) << "a host's file can be fetched from its viewer";
  ASSERT_TRUE(untilSeen([&] { return fs::exists(downloads_.path() / "notes.md"); })) << panes_->left()->report();
  std::ifstream in(downloads_.path() / "notes.md");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "# notes\n");
  // The whole list is compared, so the downloaded file must have been revealed exactly once.
  EXPECT_EQ(revealed_, std::vector<std::string>{(downloads_.path() / "notes.md").string()});
}

// Starts the named fixture test again under a virtual X server. The skip returns only from this
// function, which is enough because the tests calling it do nothing else.
void runUnderX(const char* filter) {
  for (const char* tool : {"xvfb-run", "xdotool", "xclip"}) {
    if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << "needs " << tool << " (make deps)";
  }
  app_kit::testing::rerunUnderX(kKeysChild, "1400x760x24", filter, true);
}

TEST(FilesKeysIntegration, TheKeyboardGoesWithTheActivePane) { runUnderX("FilesKeysX.AfterF5*"); }
TEST(FilesKeysIntegration, TheKeysOfALinuxFileManager) { runUnderX("FilesKeysX.TheKeysOfALinuxFileManager"); }
TEST(FilesKeysIntegration, TheViewerDownloads) { runUnderX("FilesKeysX.TheViewerOfAHostsFileDownloadsIt"); }

}  // namespace
}  // namespace norvo::app_files
