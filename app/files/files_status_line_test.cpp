// The files pane's status line over a model whose fields the test sets:
// which rows show what, and where Stop, Undo, Cancel and Dismiss reach.
#include "app/files/files_status_line.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "app/kit/colours.h"
#include "app/panes/pane_lines.h"
#include "app/panes/tab_marks_view.h"
#include "app/panes/transfer_row.h"
#include "filebrowser/testing/model_fixture.h"
#include "kit/palette.h"

namespace norvo::app_files {
namespace {

using session::FileTransfer;

// Expected texts go through the same formatter as the line, so these tests do not depend on how
// sizes are written.
QString statusBytes(std::int64_t bytes) { return QString::fromStdString(app_panes::byteCount(bytes)); }

// A row as "[bar 0.5] text [Stop]": only what shows, "(error)" before an error text.
QString describeStatusRow(const FilesStatusLine& line, const FilesStatusLine::Row& row) {
  // The line is never shown on screen, so isVisible() would be false for all its parts.
  // isVisibleTo(&line) tells what would show if the line did.
  if (!row.box->isVisibleTo(&line)) return {};
  QStringList out;
  // progressValue() reads the main row's bar, and in these cases a bar turns up only in that row.
  if (row.bar->isVisibleTo(&line)) out << QStringLiteral("[bar %1]").arg(line.progressValue());
  if (row.spinner->isVisibleTo(&line)) out << "[spin]";
  // Nothing in the text marks an error, so it is recognised by the danger colour, resolved for the
  // same appearance the line painted with.
  if (row.text->palette().color(QPalette::WindowText) == app_kit::resolved(kit::palette().danger)) out << "(error)";
  out << row.text->text();
  if (row.stop->isVisibleTo(&line)) out << "[" + row.stop->text() + "]";
  if (row.undo->isVisibleTo(&line)) out << "[" + row.undo->text() + "]";
  return out.join(' ');
}

// The bar is left out when hidden, as on a failed transfer. The byte text is added even when
// empty, which leaves two spaces in a row in the result.
QString describeTransferRow(const FilesStatusLine& line, const app_panes::TransferRow& row) {
  const auto& p = row.parts();
  QStringList out{p.arrow->text(), p.name->text()};
  if (p.bar->isVisibleTo(&line)) out << QStringLiteral("[bar %1]").arg(p.bar->value());
  out << p.text->text() << "[" + p.button->text() + "]";
  return out.join(' ');
}

class FilesStatusLineTest : public filebrowser::testing::FilesModelTest {
 protected:
  FilesStatusLine& line(bool compact = false) {
    // A second call replaces the first line, so references returned earlier dangle. The line reads
    // the model while it is being built, so fields set before this call show at once.
    line_ = std::make_unique<FilesStatusLine>(model_, compact);
    line_->resize(900, 120);
    return *line_;
  }
  QString mainRow() const { return describeStatusRow(*line_, line_->mainRow()); }
  QString searchRow() const { return describeStatusRow(*line_, line_->searchRow()); }
  QStringList transferRows() const {
    QStringList out;
    for (const auto* row : line_->transferRows()) out << describeTransferRow(*line_, *row);
    return out;
  }
  // A step of the history, kept as the last one recorded.
  hosts::Uuid recordUndoableStep() {
    filebrowser::FileStepItem moved;
    moved.kind = filebrowser::FileStepItem::Moved{"/x/a", "/d/a"};
    // The id is stored before recording, so a case can name this step as the one its report is
    // about. The step's title "Move" is what later reads "Undo Move".
    lastStep_ = hosts::Uuid::random();
    history_->record(filebrowser::FileStep{lastStep_, "Move", sshTo("box"), {moved}});
    return lastStep_;
  }
  static std::shared_ptr<FileTransfer> transfer(std::uint64_t id, std::string name, bool upload, std::int64_t done,
                                                std::int64_t total, FileTransfer::State state) {
    // The result is shared: a test that keeps the pointer can change the transfer while a row
    // displays it.
    auto t = std::make_shared<FileTransfer>(id, std::move(name), upload);
    t->setTotal(total);
    t->setDone(done);
    t->setState(std::move(state));
    return t;
  }

  std::unique_ptr<FilesStatusLine> line_;
  hosts::Uuid lastStep_;
};

TEST_F(FilesStatusLineTest, RowsFollowTheModel) {
  // `set` prepares a fresh model before the line exists, while `count` and `searching` go through
  // the setters afterwards. An empty `main` or `search` means that the row is hidden.
  struct Case {
    const char* what;
    std::function<void(filebrowser::FilesModel&)> set;
    std::int64_t count;
    bool searching;
    QString main;
    QString search;
  };
  using filebrowser::FileProgress;
  const QString copying = QStringLiteral("Copying \u201Cbig.iso\u201D \u2014 ");
  const Case cases[] = {
      {"an empty folder", [](auto&) {}, 0, false, "0 items", ""},
      {"one item", [](auto&) {}, 1, false, "1 item", ""},
      {"no grouping", [](auto&) {}, 1234, false, "1234 items", ""},
      {"a copy of nothing yet",
       [](auto& m) {
         // The pair holds the operation's request id and its title. With progress set as well, the
         // row shows a bar; without it, a spinner and the title.
         m.running.set(std::pair{std::uint64_t{7}, std::string("Copying")});
         // A total of 0 must give a bar at 0 and not a division by zero.
         m.progress.set(FileProgress{0, 0, "big.iso"});
       },
       3, false, "[bar 0] " + copying + statusBytes(0) + " of " + statusBytes(0) + " [Stop]", ""},
      {"a copy half done",
       [](auto& m) {
         m.running.set(std::pair{std::uint64_t{7}, std::string("Copying")});
         // 1500 of 3000 bytes gives the 0.5 expected of the bar.
         m.progress.set(FileProgress{1500, 3000, "big.iso"});
       },
       3, false, "[bar 0.5] " + copying + statusBytes(1500) + " of " + statusBytes(3000) + " [Stop]", ""},
      {"an operation without progress",
       [](auto& m) { m.running.set(std::pair{std::uint64_t{7}, std::string("Moving to Trash")}); }, 3, false,
       "[spin] Moving to Trash\u2026 [Stop]", ""},
      {"a report that can be undone",
       [this](auto& m) {
         // Undo is offered because the report's step is also the last one in the history, recorded
         // by the loop just before this runs.
         m.reportStep.set(lastStep_);
         m.report.set("Moved 1 item.");
       },
       3, false, "Moved 1 item. [Undo Move]", ""},
      // The history's last step is another pane's, or a later one of this pane's.
      {"a report of no step", [](auto& m) { m.report.set("Changed the permissions of data.json."); }, 3, false,
       "Changed the permissions of data.json.", ""},
      {"a report of an older step",
       [this](auto& m) {
         // The order matters: the report keeps the older id, and the next call records a newer
         // step and overwrites lastStep_. The two then differ, and Undo goes away.
         m.reportStep.set(lastStep_);
         recordUndoableStep();
         m.report.set("Moved 1 item.");
       },
       3, false, "Moved 1 item.", ""},
      {"an error never offers Undo",
       [](auto& m) {
         m.report.set("The item could not be moved.");
         m.reportIsError.set(true);
       },
       3, false, "(error) The item could not be moved.", ""},
      {"a search beside a copy",
       [](auto& m) {
         // No progress is set, so the copy shows a spinner. It holds the main row, which sends the
         // running search to the second one.
         m.running.set(std::pair{std::uint64_t{7}, std::string("Copying")});
         m.searching.set(true);
         m.searchedFolders.set(12);
       },
       3, true, "[spin] Copying\u2026 [Stop]", "[spin] Searching\u2026 3 items found in 12 folders [Stop]"},
      {"a search alone takes the main row",
       [](auto& m) {
         // With no operation and no report the search moves up, and the second row stays hidden.
         m.searching.set(true);
         m.searchedFolders.set(1);
       },
       1, true, "[spin] Searching\u2026 1 item found in 1 folders [Stop]", ""},
      {"a search that hit the limit", [](auto& m) { m.searchLimited.set(true); }, 5000, true,
       "5000 items found; the search stops at 5,000.", ""},
      {"a complete search", [](auto& m) { m.searchedFolders.set(7); }, 1, true, "1 item found in 7 folders.", ""},
      {"a search beside a report",
       [this](auto& m) {
         // `searching` on the model stays false while the line is told it covers subfolders, so
         // this is a search that has finished, reported below the copy's own report.
         m.reportStep.set(lastStep_);
         m.report.set("Copied 2 items.");
         m.searchedFolders.set(3);
       },
       2, true, "Copied 2 items. [Undo Move]", "2 items found in 3 folders."},
  };
  for (const auto& c : cases) {
    // The step is recorded before `set` runs, because some cases read lastStep_. The history is
    // shared by all cases, so each one needs its own latest step.
    recordUndoableStep();
    // A new model drops the fields set by the case before, while session, queue and history carry
    // over.
    model_ = filebrowser::FilesModel::make(session_, queue_, history_);
    c.set(*model_);
    auto& l = line();
    l.setCount(c.count);
    l.setSearching(c.searching);
    EXPECT_EQ(mainRow(), c.main) << c.what;
    EXPECT_EQ(searchRow(), c.search) << c.what;
  }
}

TEST_F(FilesStatusLineTest, TheCompactLineLeavesOutTheCountButNothingElse) {
  auto& l = line(true);
  // The full line would read "4 items" here. The compact one has nothing else to tell, so its main
  // row is hidden.
  l.setCount(4);
  EXPECT_EQ(mainRow(), "");
  // The report is set after the line was built, so it can only arrive through the subscription.
  model_->report.set("Renamed.");
  EXPECT_EQ(mainRow(), "Renamed.");
}

TEST_F(FilesStatusLineTest, TransferRowsByState) {
  model_->transfers.set({transfer(1, "a.png", true, 10, 100, FileTransfer::Failed{"no space left on device"}),
                         transfer(2, "big.iso", false, 1500, 3000, FileTransfer::Running{}),
                         transfer(3, "done.txt", true, 40, 40, FileTransfer::Done{"/d/done.txt"}),
                         transfer(4, "gone.bin", false, 0, 0, FileTransfer::Cancelled{})});
  // The returned reference is not needed, since the describing helpers read line_.
  line();
  // The failed transfer shows its reason in place of the byte counts, and its button dismisses.
  // The other three states keep a bar and Cancel, and the last one has an empty text between them.
  EXPECT_EQ(transferRows(),
            (QStringList{"\u2191 a.png no space left on device [Dismiss]",
                         "\u2193 big.iso [bar 0.5] " + statusBytes(1500) + " of " + statusBytes(3000) + " [Cancel]",
                         "\u2191 done.txt [bar 1] " + statusBytes(40) + " of " + statusBytes(40) + " [Cancel]",
                         "\u2193 gone.bin [bar 0]  [Cancel]"}));
  // A row follows its transfer: progress in place, a failure turns it into Dismiss.
  auto big = model_->transfers()[1];
  // The model's list is not touched here. The row follows the transfer object itself, so the
  // widget at index 1 stays and only its contents change.
  big->setDone(3000);
  EXPECT_EQ(describeTransferRow(*line_, *line_->transferRows()[1]),
            "\u2193 big.iso [bar 1] " + statusBytes(3000) + " of " + statusBytes(3000) + " [Cancel]");
  big->setState(FileTransfer::Failed{"connection lost"});
  EXPECT_EQ(describeTransferRow(*line_, *line_->transferRows()[1]), "\u2193 big.iso connection lost [Dismiss]");
}

TEST_F(FilesStatusLineTest, ButtonsReachTheSessionAndTheModel) {
  model_->open(sshTo("box"), "box", std::nullopt, "/d");
  answerListing(lastListing(), "/d", {{"a"}});
  // 41 is the request id that pressing Stop must send back in the cancel message.
  model_->running.set(std::pair{std::uint64_t{41}, std::string("Copying")});
  auto failed = transfer(8, "a.png", true, 0, 10, FileTransfer::Failed{"refused"});
  auto running = transfer(9, "b.iso", false, 5, 10, FileTransfer::Running{});
  model_->transfers.set({failed, running});
  auto& l = line();

  l.mainRow().stop->click();
  auto cancels = sent_->of(filebrowser::cv1::AppToCore::kCancelFileOp);
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].cancel_file_op().request_id(), 41u);
  // Stop pressed after the operation ended sends nothing.
  model_->running.set(std::nullopt);
  // click() works on a hidden button too, so the press reaches stop() although the row now shows
  // the item count and no longer offers Stop.
  l.mainRow().stop->click();
  EXPECT_EQ(sent_->of(filebrowser::cv1::AppToCore::kCancelFileOp).size(), 1u);

  // Index 1 is the running transfer, whose button is Cancel. The message goes out through the
  // session and the transfer stays in the list.
  l.transferRows()[1]->parts().button->click();
  const auto transferCancels = sent_->of(filebrowser::cv1::AppToCore::kCancelTransfer);
  ASSERT_EQ(transferCancels.size(), 1u);
  EXPECT_EQ(transferCancels[0].cancel_transfer().transfer_id(), 9u);
  // Dismiss removes the failed transfer from the model, which replaces the rows while this very
  // button is being pressed. That is why the old rows are deleted later and not at once.
  l.transferRows()[0]->parts().button->click();
  EXPECT_EQ(model_->transfers(), (std::vector<std::shared_ptr<FileTransfer>>{running}));
  EXPECT_EQ(l.transferRows().size(), 1u);

  // The search's own Stop cancels the core's search.
  model_->searchScope.set(filebrowser::FileSearchScope::kSubfolders);
  model_->search("notes");
  ASSERT_TRUE(model_->searching());
  ASSERT_TRUE(model_->searchID());
  // The id is copied before Stop is pressed, because the check further down needs it after the
  // search has ended.
  const std::uint64_t searchID = *model_->searchID();
  l.setSearching(true);
  // A running operation takes the main row and so moves the search to its own, whose Stop button
  // is the one under test.
  model_->running.set(std::pair{std::uint64_t{42}, std::string("Copying")});
  ASSERT_TRUE(l.searchRow().box->isVisibleTo(&l));
  l.searchRow().stop->click();
  cancels = sent_->of(filebrowser::cv1::AppToCore::kCancelFileOp);
  ASSERT_EQ(cancels.size(), 2u);
  // The second cancel must carry the search's id and not 42, which shows that the copy in the main
  // row was left running.
  EXPECT_EQ(cancels[1].cancel_file_op().request_id(), searchID);
  EXPECT_FALSE(model_->searching());

  // Undo replays the last step.
  model_->running.set(std::nullopt);
  model_->reportStep.set(recordUndoableStep());
  model_->report.set("Moved 1 item.");
  ASSERT_TRUE(l.mainRow().undo->isVisibleTo(&l));
  EXPECT_EQ(l.mainRow().undo->objectName(), "files.undo");
  l.mainRow().undo->click();
  // No reply to the undo is played back, so the history is still busy when this is checked.
  EXPECT_TRUE(history_->busy());
}

}  // namespace
}  // namespace norvo::app_files
