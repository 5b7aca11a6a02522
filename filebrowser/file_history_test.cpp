// The app's undo history: recording, planning the requests of an undo and a
// redo from what is left, writing results back, and replaying steps from a
// pane against a core the test plays.
#include <gtest/gtest.h>

#include "filebrowser/testing/model_fixture.h"

namespace norvo::filebrowser {
namespace {

using testing::FileOpsChange;
using testing::FileOpsTest;
using HistoryOp = FileStep::Op;
using StepPart = FileStep::Op::Part;

// Both flags start false, so the item counts as done with nothing of it taken back yet. A
// non-empty `replaced` is the Trash path of the file this item displaced; the empty default means
// nothing was displaced.
FileStepItem itemOf(FileStepItem::Kind kind, const std::string& replaced = "") {
  return {std::move(kind), replaced, false, false};
}
// The second field of Made, its own place in the Trash, stays empty until an undo has trashed the
// item and the reported change fills it in.
FileStepItem madeAt(const std::string& at, const std::string& replaced = "") {
  return itemOf(FileStepItem::Made{at, ""}, replaced);
}
FileStepItem movedFrom(const std::string& from, const std::string& to) { return itemOf(FileStepItem::Moved{from, to}); }

// Each step gets a fresh random id, so two steps built from equal items still differ. The host
// "box" is what the replay tests expect to find again in the requests.
FileStep stepOf(std::vector<FileStepItem> items, const std::string& title = "Move") {
  cv1::Destination box;
  box.set_host("box");
  return {hosts::Uuid::random(), title, box, std::move(items)};
}

// The pairs stand for what the core reports: where an entry was and where it is now. Neither the
// moved flag nor a replaced path is set, so a test that needs them sets them itself.
std::vector<cv1::FileChange> historyChanges(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<cv1::FileChange> out;
  for (const auto& [from, to] : pairs) {
    out.emplace_back();
    out.back().set_from(from);
    out.back().set_to(to);
  }
  return out;
}

// `exact` pairs with `paths` by position and names the full target of each, while `items` holds
// indexes into the step's items. The mode comes last here, unlike in the struct, so that only the
// SET_MODE cases have to give it.
HistoryOp historyOp(cv1::FileOp::Kind kind, std::vector<std::string> paths, std::vector<std::string> exact,
                    std::vector<std::size_t> items, StepPart part = StepPart::kMain, std::uint32_t mode = 0) {
  return {kind, std::move(paths), std::move(exact), mode, std::move(items), part};
}

TEST(FileHistory, KeepsAHundredStepsAndANewStepEmptiesTheRedoList) {
  FileHistory history;
  EXPECT_EQ(history.undoTitle(), std::nullopt);
  std::vector<hosts::Uuid> ids;
  // This makes 101 records, one more than the history keeps. "Step 0" falls off the front, ids[1]
  // becomes the oldest, and the newest title is "Step 100".
  for (int i = 0; i < 101; ++i) {
    history.record(stepOf({madeAt("/a")}, "Step " + std::to_string(i)));
    ids.push_back(history.undoSteps().back().id);
  }
  ASSERT_EQ(history.undoSteps().size(), 100u);
  EXPECT_EQ(history.undoSteps().front().id, ids[1]) << "the oldest went";
  EXPECT_EQ(history.undoTitle(), "Undo Step 100");

  // The test works on a copy and hands it back with its flag set. As its only item is undone,
  // finishUndo takes the step off the undo list and makes it the one to redo.
  FileStep undone = history.undoSteps().back();
  undone.items[0].undone = true;
  history.finishUndo(undone);
  EXPECT_EQ(history.redoTitle(), "Redo Step 100");
  EXPECT_EQ(history.undoSteps().size(), 99u);
  history.record(stepOf({madeAt("/b")}, "Move to Trash"));
  EXPECT_TRUE(history.redoSteps().empty());
  EXPECT_EQ(history.undoTitle(), "Undo Move to Trash");

  // A step no longer listed changes nothing.
  const auto before = history.undoSteps();
  // `undone` left the undo list when it was finished and the redo list when "Move to Trash" was
  // recorded, so neither call finds a step to change.
  history.finishUndo(undone);
  history.finishRedo(undone);
  EXPECT_EQ(history.undoSteps(), before);
  EXPECT_TRUE(history.redoSteps().empty());
}

// Made and moved items alternate here, which shows that the plan groups them by kind and not by
// position: one request for indexes 1 and 3, then one for 0, 2 and 4.
TEST(FileHistory, AStepIsUndoneMadeItemsFirstAndRedoneInTurn) {
  FileStep step = stepOf({movedFrom("/x/1", "/d/1"), madeAt("/d/c1"), movedFrom("/x/2", "/d/2"), madeAt("/d/c2"),
                          movedFrom("/x/3", "/d/3")});
  const HistoryOp trash = historyOp(cv1::FileOp::KIND_TRASH, {"/d/c1", "/d/c2"}, {}, {1, 3});
  ASSERT_EQ(step.nextUndo(), trash);
  // The reported places in the Trash are stored in the items. The later redo depends on them,
  // because its put-back request takes its source paths "/T/c1" and "/T/c2" from there.
  step.markDone(trash, true, historyChanges({{"/d/c1", "/T/c1"}, {"/d/c2", "/T/c2"}}), false);
  const HistoryOp back =
      historyOp(cv1::FileOp::KIND_MOVE, {"/d/1", "/d/2", "/d/3"}, {"/x/1", "/x/2", "/x/3"}, {0, 2, 4});
  ASSERT_EQ(step.nextUndo(), back);
  step.markDone(back, true, {}, false);  // success without changes still counts
  EXPECT_EQ(step.nextUndo(), std::nullopt);
  EXPECT_TRUE(step.isUndone());

  // Redo keeps the same order of groups, with the made items first. The sources are now the Trash
  // paths and the exact targets are the places where the copies stood.
  const HistoryOp putBack = historyOp(cv1::FileOp::KIND_PUT_BACK, {"/T/c1", "/T/c2"}, {"/d/c1", "/d/c2"}, {1, 3});
  ASSERT_EQ(step.nextRedo(), putBack);
  // The second argument gives the direction: false marks the items as redone. With no changes
  // reported and no failure, both items of the request count, so the plan goes on to the moves.
  step.markDone(putBack, false, {}, false);
  ASSERT_EQ(step.nextRedo(), historyOp(cv1::FileOp::KIND_MOVE, {"/x/1", "/x/2", "/x/3"}, {"/d/1", "/d/2", "/d/3"},
                                       {0, 2, 4}));
}

// A mode item holds its path, the mode before and the mode after. Undo sends the mode before (0644
// and 0755), redo the mode after (0600 for the first item).
TEST(FileHistory, ModesAndTrashedItems) {
  FileStep modes =
      stepOf({itemOf(FileStepItem::Mode{"/d/a", 0644, 0600}), itemOf(FileStepItem::Mode{"/d/b", 0755, 0700})});
  // A request carries a single mode, so two items with different modes need two requests, and each
  // markDone makes nextUndo advance to the next position.
  for (auto [path, mode, position] : {std::tuple{"/d/a", 0644u, 0u}, std::tuple{"/d/b", 0755u, 1u}}) {
    const HistoryOp one = historyOp(cv1::FileOp::KIND_SET_MODE, {path}, {}, {position}, StepPart::kMain, mode);
    ASSERT_EQ(modes.nextUndo(), one) << "one request per item";
    modes.markDone(one, true, historyChanges({{path, path}}), false);
  }
  EXPECT_TRUE(modes.isUndone());
  EXPECT_EQ(modes.nextRedo(), historyOp(cv1::FileOp::KIND_SET_MODE, {"/d/a"}, {}, {0}, StepPart::kMain, 0600));

  FileStep trashed = stepOf({itemOf(FileStepItem::Trashed{"/d/a", "/T/a"})});
  const HistoryOp back = historyOp(cv1::FileOp::KIND_PUT_BACK, {"/T/a"}, {"/d/a"}, {0});
  ASSERT_EQ(trashed.nextUndo(), back);
  trashed.markDone(back, true, historyChanges({{"/T/a", "/d/a"}}), false);
  const HistoryOp again = historyOp(cv1::FileOp::KIND_TRASH, {"/d/a"}, {}, {0});
  ASSERT_EQ(trashed.nextRedo(), again);
  // The second trashing lands at "/T/a 2" and not at the old "/T/a". The item has to take over the
  // reported path, or the next undo would ask for a place the file is no longer in.
  trashed.markDone(again, false, historyChanges({{"/d/a", "/T/a 2"}}), false);
  EXPECT_EQ(std::get<FileStepItem::Trashed>(trashed.items[0].kind).trash, "/T/a 2") << "the new place in the Trash";
  EXPECT_TRUE(trashed.isRedone());
}

// A copy replaced the file at P: undo takes the copy away, then puts the
// replaced file back; redo clears P again first, then puts the copy back.
TEST(FileHistory, AReplacedFileComesBackAndGoesAgain) {
  FileHistory history;
  history.record(stepOf({madeAt("/d/P", "/T/old")}, "Copy"));
  FileStep step = history.undoSteps().back();

  // The single item needs two requests in each direction. Both carry index 0, and only the part,
  // kMain or kReplaced, tells markDone whether the copy or the replaced file was handled.
  const HistoryOp takeCopy = historyOp(cv1::FileOp::KIND_TRASH, {"/d/P"}, {}, {0});
  ASSERT_EQ(step.nextUndo(), takeCopy);
  step.markDone(takeCopy, true, historyChanges({{"/d/P", "/T/P"}}), false);
  EXPECT_EQ(std::get<FileStepItem::Made>(step.items[0].kind).trash, "/T/P");
  EXPECT_FALSE(step.isUndone()) << "the replaced file is still in the Trash";
  // The replaced file can return to exactly "/d/P" only once the copy has left that path, which is
  // why this request comes second.
  const HistoryOp returnOld = historyOp(cv1::FileOp::KIND_PUT_BACK, {"/T/old"}, {"/d/P"}, {0}, StepPart::kReplaced);
  ASSERT_EQ(step.nextUndo(), returnOld);
  step.markDone(returnOld, true, historyChanges({{"/T/old", "/d/P"}}), false);
  EXPECT_TRUE(step.items[0].replacedBack);
  // With a replaced file in play, the step counts as undone only when both flags are set: `undone`
  // for the copy and `replacedBack` for the old file.
  ASSERT_TRUE(step.isUndone());
  history.finishUndo(step);
  ASSERT_EQ(history.redoSteps().size(), 1u);
  EXPECT_TRUE(history.undoSteps().empty());

  // Redo runs the parts the other way round, as the old file now holds "/d/P" and must leave
  // before the copy can return.
  const HistoryOp clear = historyOp(cv1::FileOp::KIND_TRASH, {"/d/P"}, {}, {0}, StepPart::kReplaced);
  ASSERT_EQ(step.nextRedo(), clear);
  // Clearing the path gives the old file a new place in the Trash. Storing "/T/old 2" keeps a
  // later undo able to find it, and `replacedBack` falls back to false.
  step.markDone(clear, false, historyChanges({{"/d/P", "/T/old 2"}}), false);
  EXPECT_EQ(step.items[0].replacedTrash, "/T/old 2");
  EXPECT_FALSE(step.items[0].replacedBack);
  const HistoryOp returnCopy = historyOp(cv1::FileOp::KIND_PUT_BACK, {"/T/P"}, {"/d/P"}, {0});
  ASSERT_EQ(step.nextRedo(), returnCopy);
  step.markDone(returnCopy, false, historyChanges({{"/T/P", "/d/P"}}), false);
  ASSERT_TRUE(step.isRedone());
  history.finishRedo(step);
  EXPECT_EQ(history.undoSteps().size(), 1u);
  EXPECT_TRUE(history.redoSteps().empty());
}

TEST(FileHistory, AFailedRequestMarksOnlyWhatWasReported) {
  FileHistory history;
  history.record(stepOf({movedFrom("/x/1", "/d/1"), movedFrom("/x/2", "/d/2"), movedFrom("/x/3", "/d/3")}));
  FileStep step = history.undoSteps().back();
  const HistoryOp back = *step.nextUndo();
  // The last argument says that the request failed, so only reported sources count. "/d/1" and
  // "/d/3" match items 0 and 2, "/d/2" is not reported and stays to be undone, and "/elsewhere"
  // belongs to no item and is ignored.
  step.markDone(back, true, historyChanges({{"/d/1", "/x/1"}, {"/elsewhere", "/x/9"}, {"/d/3", "/x/3"}}), true);
  EXPECT_TRUE(step.items[0].undone);
  EXPECT_FALSE(step.items[1].undone);
  EXPECT_TRUE(step.items[2].undone);
  // One item is still not undone, so the step does not move to the redo list. The stored step is
  // replaced by this copy, and the next plan asks for "/d/2" alone.
  history.finishUndo(step);
  ASSERT_EQ(history.undoSteps().size(), 1u) << "kept in place with its progress";
  EXPECT_EQ(history.undoSteps().back(), step);
  EXPECT_EQ(history.undoSteps().back().nextUndo(),
            historyOp(cv1::FileOp::KIND_MOVE, {"/d/2"}, {"/x/2"}, {1}));
}

// For KIND_PLACE the moved flag of each change decides the item: a moved entry becomes Moved, any
// other becomes Made and carries the path of the file it replaced.
TEST(FileHistory, StepItemsFollowTheOperationsKind) {
  const auto changes = historyChanges({{"/a", "/b"}});
  auto placed = historyChanges({{"/a", "/b"}, {"/c", "/d"}});
  placed[0].set_moved(true);
  placed[1].set_replaced("/T/d");
  EXPECT_EQ(stepItems(cv1::FileOp::KIND_PLACE, placed, std::nullopt),
            (std::vector<FileStepItem>{movedFrom("/a", "/b"), madeAt("/d", "/T/d")}));
  EXPECT_EQ(stepItems(cv1::FileOp::KIND_TRASH, changes, std::nullopt),
            (std::vector<FileStepItem>{itemOf(FileStepItem::Trashed{"/a", "/b"})}));
  EXPECT_TRUE(stepItems(cv1::FileOp::KIND_SET_MODE, changes, std::nullopt).empty()) << "no modes carried";
  // These kinds give no items even when changes were reported, so there is nothing to record for
  // an undo.
  for (auto kind : {cv1::FileOp::KIND_DELETE, cv1::FileOp::KIND_EMPTY_TRASH, cv1::FileOp::KIND_UNSPECIFIED})
    EXPECT_TRUE(stepItems(kind, changes, std::nullopt).empty());
}

// ---- Replaying from panes

class FileReplayTest : public FileOpsTest {
 protected:
  // A pane showing this computer, sharing the history.
  std::shared_ptr<FilesModel> herePane() {
    // The pane is built on the fixture's queue and history, so a step recorded through model_ can
    // be replayed from here although this pane shows another host.
    auto pane = FilesModel::make(session_, queue_, history_);
    pane->open(thisComputer(), "This computer", std::nullopt, "/h");
    answerListing(lastListing(), "/h", {});
    return pane;
  }
  // Leaves one finished step of three moves in the history. The flag in each reported change says
  // that the entry was moved; with false it would be recorded as a copy.
  void moveThree() {
    model_->move({"/x/1", "/x/2", "/x/3"}, "/d", 1);
    finish({{"/x/1", "/d/1", true}, {"/x/2", "/d/2", true}, {"/x/3", "/d/3", true}});
  }
};

TEST_F(FileReplayTest, UndoAndRedoRunOnTheStepsHostFromAnyPane) {
  moveThree();
  auto here = herePane();
  ASSERT_TRUE(here->canUndo());
  // The pane shows this computer while the step was made on "box", so a request built from the
  // pane's own destination would fail the host check below.
  here->undo();
  const cv1::FileOp undo = fileOps().back();
  EXPECT_EQ(undo.kind(), cv1::FileOp::KIND_MOVE);
  EXPECT_EQ(undo.destination().host(), "box") << "the step's host, not the pane's";
  EXPECT_EQ(std::vector<std::string>(undo.exact().begin(), undo.exact().end()),
            (std::vector<std::string>{"/x/1", "/x/2", "/x/3"}));
  // Each target is given in full by `exact`, so no destination folder is set. The conflict rule is
  // sent along in case a target name is taken by then.
  EXPECT_EQ(undo.conflict(), cv1::FileOp::CONFLICT_KEEP_BOTH);
  EXPECT_FALSE(undo.has_to());
  EXPECT_EQ(here->running(), std::pair(undo.request_id(), std::string("Undo Move")));
  EXPECT_TRUE(history_->busy());
  EXPECT_FALSE(model_->canUndo()) << "a replay anywhere holds every pane";
  // While a replay runs, another pane's command must send nothing, so the count of requests stays
  // as it was before newFolder.
  const std::size_t sent = fileOps().size();
  model_->newFolder("x");
  EXPECT_EQ(fileOps().size(), sent);

  // The count is taken before the reply, because finishing the replay asks for the list of places
  // exactly once.
  const std::size_t places = sentOf(cv1::AppToCore::kListPlaces);
  finish({{"/d/1", "/x/1", true}, {"/d/2", "/x/2", true}, {"/d/3", "/x/3", true}});
  EXPECT_EQ(here->report(), "Undid Move.");
  EXPECT_FALSE(here->reportIsError());
  EXPECT_FALSE(history_->busy());
  EXPECT_EQ(here->running(), std::nullopt);
  EXPECT_EQ(sentOf(cv1::AppToCore::kListPlaces), places + 1);
  EXPECT_EQ(history_->redoTitle(), "Redo Move");
  EXPECT_FALSE(model_->canUndo());

  ASSERT_TRUE(model_->canRedo());
  model_->redo();
  EXPECT_EQ(lastOpExact(),
            (std::vector<std::string>{"/d/1", "/d/2", "/d/3"}));
  // An empty report without an error still marks all three items as redone, so the step returns to
  // the undo list.
  finish({});
  EXPECT_EQ(model_->report(), "Redid Move.");
  EXPECT_EQ(history_->undoTitle(), "Undo Move");
}

TEST_F(FileReplayTest, AStepWithNothingLeftEndsAtOnce) {
  // The only item is already undone, so nextUndo plans nothing. The replay must then finish
  // without a request and still move the step to the redo list; waiting for a reply would leave it
  // running for good.
  FileStep done = stepOf({movedFrom("/x/1", "/d/1")});
  done.items[0].undone = true;
  history_->undoSteps.set({done});
  const std::size_t sent = fileOps().size();
  model_->undo();
  EXPECT_EQ(fileOps().size(), sent);
  EXPECT_EQ(model_->report(), "Undid Move.");
  EXPECT_EQ(history_->redoSteps().size(), 1u);
}

TEST_F(FileReplayTest, AFailedOrStoppedPartKeepsTheStepWithItsProgress) {
  moveThree();
  model_->undo();
  // Two moves are reported before the error. They are kept in the step, so the next undo sends
  // "/d/3" alone and does not touch the entries that are already back.
  finish({{"/d/1", "/x/1", true}, {"/d/2", "/x/2", true}}, "Permission denied.");
  EXPECT_EQ(model_->report(), "Could not undo move: permission denied. It can be tried again.");
  EXPECT_TRUE(model_->reportIsError());
  EXPECT_FALSE(history_->busy());
  ASSERT_EQ(history_->undoSteps().size(), 1u);
  EXPECT_TRUE(history_->redoSteps().empty());

  model_->undo();
  EXPECT_EQ(lastOpPaths(),
            (std::vector<std::string>{"/d/3"}));
  // A stop is reported apart from an error: the text differs, but the step stays on the undo list
  // in the same way and a third undo can finish it.
  finish({}, "", true);
  EXPECT_EQ(model_->report(), "Could not undo move: it was stopped. It can be tried again.");
  model_->undo();
  finish({{"/d/3", "/x/3", true}});
  EXPECT_EQ(model_->report(), "Undid Move.");
}

// The replaying pane goes away mid-way: its running request still writes
// into the step, no further request goes, and the history is free again.
TEST_F(FileReplayTest, APaneThatGoesAwayMidReplayReleasesTheHistory) {
  model_->move({"/x/1"}, "/d", 2);
  // One entry was moved and one copied, so the undo takes two requests: trash the copy "/d/2",
  // then move "/d/1" back. That leaves a gap between them for the pane to vanish in.
  finish({{"/x/1", "/d/1", true}, {"/y/2", "/d/2", false}});
  model_->undo();
  EXPECT_EQ(fileOps().back().kind(), cv1::FileOp::KIND_TRASH) << "the copy goes first";
  const std::size_t sent = fileOps().size();
  // The pane is dropped while the first request is still unanswered. The reply must therefore
  // reach the step without the pane, and the move that would follow is not sent.
  model_.reset();
  finish({{"/d/2", "/T/2"}});
  EXPECT_EQ(fileOps().size(), sent);
  EXPECT_FALSE(history_->busy());
  ASSERT_EQ(history_->undoSteps().size(), 1u);
  // Item 1, the copy, took the late reply, while item 0 still waits. Any other pane on this
  // history can carry on with it.
  const FileStep& kept = history_->undoSteps().back();
  EXPECT_TRUE(kept.items[1].undone);
  EXPECT_FALSE(kept.items[0].undone);
  auto here = herePane();
  EXPECT_TRUE(here->canUndo());
  here->undo();
  EXPECT_EQ(fileOps().back().kind(), cv1::FileOp::KIND_MOVE) << "only what is left";
}

}  // namespace
}  // namespace norvo::filebrowser
