// File commands, undo and redo, and Get Info through the real core, on the
// loopback sshd and this computer: files really move, come back from the
// Trash, and an undo that fails half way carries on where it stopped.
#include "filebrowser/file_info_model.h"
#include "filebrowser/testing/integration_fixture.h"

namespace norvo::filebrowser {
namespace {

using testing::FilesIntegration;
namespace fs = std::filesystem;

// Two panes share one history: the move is made in the pane of the host, undone from a pane of
// this computer, and redone in the first.
TEST_F(FilesIntegration, MovedFilesComeBackOnUndoFromAPaneOfThisComputerAndMoveAgainOnRedo) {
  for (const char* name : {"a", "b", "c"}) put(std::string("src/") + name, name);
  put("dst/keep", "");
  model_->open(box(), "Box", std::nullopt, onHost("dst"));
  ASSERT_TRUE(listed());
  // Mode 1 is the plain move.
  model_->move({onHost("src/a"), onHost("src/b"), onHost("src/c")}, onHost("dst"), 1);
  ASSERT_TRUE(ended(*model_));
  EXPECT_EQ(model_->report(), "Moved 3 items.") << model_->report();
  // The results lie in the folder shown, so they become the selection; `keep`, which was there
  // before, does not.
  EXPECT_EQ(model_->selection(), (std::set<std::string>{onHost("dst/a"), onHost("dst/b"), onHost("dst/c")}));
  EXPECT_EQ(read("dst/b"), "b");
  ASSERT_TRUE(listed());
  EXPECT_EQ(names(model_->items()), (std::vector<std::string>{"a", "b", "c", "keep"}));

  auto here = herePane();
  here->undo();
  ASSERT_TRUE(ended(*here));
  EXPECT_EQ(here->report(), "Undid Move.");
  // The pane that undoes is on this computer, yet the request must go to the host recorded in the
  // step.
  EXPECT_EQ(fileOps().back().destination().port(), box().port()) << "run on the step's host";
  for (const char* name : {"a", "b", "c"}) {
    // Each file holds its own name as content, so a swap of two files would show as well as a
    // loss.
    EXPECT_EQ(read(std::string("src/") + name), name);
    EXPECT_FALSE(fs::exists(onHost(std::string("dst/") + name)));
  }

  model_->redo();
  ASSERT_TRUE(ended(*model_));
  EXPECT_EQ(model_->report(), "Redid Move.");
  EXPECT_EQ(read("dst/c"), "c");
  EXPECT_FALSE(fs::exists(onHost("src/a")));
  EXPECT_EQ(history_->undoTitle(), "Undo Move");
}

TEST_F(FilesIntegration, UndoingACopyThatReplacedAFileBringsTheOriginalBackFromTheTrash) {
  put("src/f", "new");
  put("dst/f", "old");
  model_->open(box(), "Box", std::nullopt, onHost("dst"));
  ASSERT_TRUE(listed());
  // Mode 0 copies within the host. The name `f` is taken in `dst`, so the core asks before it goes
  // on.
  model_->move({onHost("src/f")}, onHost("dst"), 0);
  ASSERT_TRUE(until([&] { return model_->nameTaken().has_value(); }));
  EXPECT_EQ(model_->nameTaken()->doing, "copying");
  EXPECT_EQ(model_->nameTaken()->existing.path, onHost("dst/f"));
  model_->answerNameTaken(*model_->nameTaken(), cv1::AnswerNameTaken::CHOICE_REPLACE, false);
  // The question closes with the answer, before the operation has ended.
  EXPECT_EQ(model_->nameTaken(), std::nullopt);
  ASSERT_TRUE(ended(*model_));
  EXPECT_EQ(model_->report(), "Copied 1 item.");
  EXPECT_EQ(read("dst/f"), "new");
  ASSERT_EQ(history_->undoSteps().size(), 1u);
  // The step remembers where in the Trash the replaced file went; without that the undo could
  // remove the copy but not bring "old" back.
  EXPECT_FALSE(history_->undoSteps().back().items.at(0).replacedTrash.empty());

  model_->undo();
  ASSERT_TRUE(ended(*model_));
  EXPECT_EQ(model_->report(), "Undid Copy.");
  EXPECT_EQ(read("dst/f"), "old");
  EXPECT_EQ(read("src/f"), "new");

  model_->redo();
  ASSERT_TRUE(ended(*model_));
  EXPECT_EQ(model_->report(), "Redid Copy.");
  EXPECT_EQ(read("dst/f"), "new");
  // The redo replaces the file a second time, so this undo needs the place in the Trash from the
  // redo's result as well.
  model_->undo();
  ASSERT_TRUE(ended(*model_));
  EXPECT_EQ(read("dst/f"), "old") << "the round trip holds twice";
}

TEST_F(FilesIntegration, AnUndoThatFailsHalfWayIsKeptAndTheNextUndoMovesOnlyWhatIsLeft) {
  for (const char* name : {"a", "b", "c"}) put(std::string("src/") + name, name);
  put("dst/", {});
  model_->open(box(), "Box", std::nullopt, onHost("dst"));
  ASSERT_TRUE(listed());
  model_->move({onHost("src/a"), onHost("src/b"), onHost("src/c")}, onHost("dst"), 1);
  ASSERT_TRUE(ended(*model_));
  // Takes the old place of `b` after the move, so the undo brings `a` back and then fails at `b`.
  put("src/b", "made meanwhile");

  model_->undo();
  ASSERT_TRUE(ended(*model_));
  const std::string report = model_->report();
  EXPECT_TRUE(report.starts_with("Could not undo move: \"b\" is taken")) << report;
  EXPECT_TRUE(report.ends_with(". It can be tried again.")) << report;
  // A failed undo is an error, but its step stays in the history.
  EXPECT_TRUE(model_->reportIsError());
  EXPECT_EQ(read("src/a"), "a");
  ASSERT_EQ(history_->undoSteps().size(), 1u);
  // The item that came back is marked in the step, which is how the next undo knows to leave it
  // out.
  EXPECT_TRUE(history_->undoSteps().back().items[0].undone);
  // A half undone step is not offered for redo.
  EXPECT_TRUE(history_->redoSteps().empty());

  fs::remove(onHost("src/b"));
  model_->undo();
  // Read right after the call, before the end: only `b` and `c` are asked for, as `a` is back
  // already.
  const cv1::FileOp again = fileOps().back();
  EXPECT_EQ(std::vector<std::string>(again.paths().begin(), again.paths().end()),
            (std::vector<std::string>{onHost("dst/b"), onHost("dst/c")}));
  ASSERT_TRUE(ended(*model_));
  EXPECT_EQ(model_->report(), "Undid Move.");
  EXPECT_EQ(read("src/b"), "b");
  EXPECT_EQ(read("src/c"), "c");
}

TEST_F(FilesIntegration, StoppingACopyFromThisComputerReportsAndLeavesAnUndoableStep) {
  const fs::path local = fs::path(std::getenv("HOME")) / "out";
  fs::create_directories(local);
  std::ofstream(local / "a.txt") << "a";
  std::ofstream(local / "big").close();
  fs::resize_file(local / "big", 1ll << 30);  // sparse: nothing to write, much to send
  put("in/", {});
  model_->open(box(), "Box", std::nullopt, onHost("in"));
  ASSERT_TRUE(listed());
  model_->copy({(local / "a.txt").string(), (local / "big").string()}, thisComputer(), onHost("in"));
  const cv1::FileOp sent = fileOps().back();
  // The request goes to the side that has the files, with the pane's host as the other end.
  EXPECT_TRUE(sent.destination().this_device());
  EXPECT_EQ(sent.to().port(), box().port());
  // Once `big` is under way `a.txt` is complete, so the stop leaves exactly one item done.
  ASSERT_TRUE(until([&] { return model_->progress() && model_->progress()->name == "big"; }));
  model_->stopRunning();
  ASSERT_TRUE(ended(*model_));
  EXPECT_EQ(model_->report(), "Stopped. 1 item done.");
  // A stop the user asked for is no error.
  EXPECT_FALSE(model_->reportIsError());
  EXPECT_EQ(model_->progress(), std::nullopt);
  EXPECT_EQ(read("in/a.txt"), "a");
  // The finished part of a stopped copy is a step like any other, and undoing it removes the copy
  // only.
  ASSERT_TRUE(model_->canUndo());
  model_->undo();
  ASSERT_TRUE(ended(*model_));
  EXPECT_EQ(model_->report(), "Undid Copy.");
  EXPECT_FALSE(fs::exists(onHost("in/a.txt")));
  EXPECT_TRUE(fs::exists(local / "a.txt")) << "the original stays";
}

TEST_F(FilesIntegration, GetInfoOfAFileALinkToAFolderAndAFolderBeingCounted) {
  put("info/f", "12345");
  fs::permissions(onHost("info/f"), fs::perms(0640));
  for (int i = 0; i < 5; ++i) put("info/dir/sub/" + std::to_string(i), "xy");
  fs::create_directory_symlink("dir", onHost("info/link"));

  auto file = FileInfoModel::make(itemAt(onHost("info/f"), false), session_, box());
  // Only folders are counted; a file still sends a request, for its owner, group and times.
  EXPECT_FALSE(file->counting());
  ASSERT_TRUE(until([&] { return !file->request(); }));
  EXPECT_EQ(file->owner(), sshc::testing::kTestUser);
  EXPECT_FALSE(file->group().empty());
  EXPECT_TRUE(file->changed().has_value());
  EXPECT_EQ(file->size(), 5);
  EXPECT_EQ(file->count(), std::nullopt);
  // The model's mode is masked to the permission bits before it is compared with the 0640 set
  // above.
  EXPECT_EQ(file->mode() & 0777, 0640u);
  EXPECT_EQ(file->applied(), file->mode());
  EXPECT_EQ(file->problem(), std::nullopt);
  // Counts the cancel requests so far, to show that stopping after the end sends no other.
  const std::size_t cancels = sent_->of(cv1::AppToCore::kCancelFileOp).size();
  file->stopCounting();
  EXPECT_EQ(sent_->of(cv1::AppToCore::kCancelFileOp).size(), cancels) << "the request had ended";

  // A link to a folder has both flags set and is not counted through.
  auto link = FileInfoModel::make(itemAt(onHost("info/link"), true, true), session_, box());
  EXPECT_FALSE(link->counting());
  ASSERT_TRUE(until([&] { return !link->request(); }));
  EXPECT_EQ(link->count(), std::nullopt);

  auto folder = FileInfoModel::make(itemAt(onHost("info/dir"), true), session_, box());
  EXPECT_TRUE(folder->counting());
  std::vector<std::int64_t> counts;
  // Records each count as it is reported, with -1 for none, and edits the mode at the first one,
  // while replies are still to come.
  auto heard = folder->count.subscribe([&] {
    counts.push_back(folder->count().value_or(-1));
    if (counts.size() == 1) folder->mode.set(0700);  // the user edits while it counts
  });
  ASSERT_TRUE(until([&] { return !folder->counting(); }));
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.front(), 0);
  // One subfolder and five files make 6, the folder itself left out; five files of two bytes make
  // the 10 below.
  EXPECT_EQ(folder->count(), 6) << "the subfolder and its five files";
  EXPECT_EQ(folder->size(), 10);
  EXPECT_EQ(folder->mode(), 0700u) << "later replies leave the edit";
  // `applied` keeps the mode the host has, so the edit still shows as a difference from it.
  EXPECT_NE(folder->applied(), 0700u);
  EXPECT_EQ(folder->problem(), std::nullopt);
}

TEST_F(FilesIntegration, StoppingACountAndAHostThatCannotBeReached) {
  for (int i = 0; i < 3; ++i) put("count/" + std::to_string(i), "x");
  auto folder = FileInfoModel::make(itemAt(onHost("count"), true), session_, box());
  // Taken before the stop, which clears `request`.
  const std::uint64_t id = *folder->request();
  folder->stopCounting();
  // The second stop finds no request and must not send another cancel.
  folder->stopCounting();
  const auto cancels = sent_->of(cv1::AppToCore::kCancelFileOp);
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels.back().cancel_file_op().request_id(), id);
  EXPECT_FALSE(folder->counting());
  EXPECT_EQ(folder->request(), std::nullopt);
  // Waits until the session has dropped the request, to check that its end does not start the
  // counting again.
  ASSERT_TRUE(until([&] { return session_->infoRequests.size() == 0; }));
  EXPECT_FALSE(folder->counting());

  cv1::Destination nowhere = box();
  // Points at a free port, so that the connection fails.
  nowhere.set_port(static_cast<std::uint32_t>(sshc::testing::freePort()));
  auto lost = FileInfoModel::make(itemAt("/srv/x", true), session_, nowhere);
  int replies = 0;
  auto heard = lost->size.subscribe([&] { ++replies; });
  ASSERT_TRUE(until([&] { return !lost->counting(); }));
  // The failure comes as a single reply that ends the counting.
  EXPECT_EQ(replies, 1);
  EXPECT_TRUE(lost->problem().has_value());
  EXPECT_EQ(lost->size(), 0);
  // Zero, not none: a folder has a count even when nothing could be read.
  EXPECT_EQ(lost->count(), 0);
  EXPECT_EQ(lost->owner(), "");
  EXPECT_EQ(lost->changed(), std::nullopt);
  // A failed reply brings no mode, so the one from the item stays.
  EXPECT_EQ(lost->mode(), 0123u) << "as the model was made";
}

}  // namespace
}  // namespace norvo::filebrowser
