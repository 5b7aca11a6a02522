// The pane's file commands against a core the test plays: what each sends,
// when none may start, the texts of their results, name clashes, and what
// the end of an operation records, lists, refreshes and selects.
#include <gtest/gtest.h>

#include "filebrowser/testing/model_fixture.h"

namespace norvo::filebrowser {
namespace {

using testing::Entry;
using testing::FileOpsChange;
using testing::FileOpsTest;
using OpKind = cv1::FileOp;

// Runs `run` while the pane shows the Trash, where items are deleted from
// it at once.
void inTrash(FilesModel& m, const std::function<void()>& run) {
  m.isTrash.set(true);
  // The Trash flag holds only while the command starts. It is false again before the test plays
  // the end of the operation, so a row that uses this ends like one in an ordinary folder.
  run();
  m.isTrash.set(false);
}

// Every command as one row: the request, the running title, the name clash
// wording, the selection and the step recorded from the same two changes.
TEST_F(FileOpsTest, EachCommandSendsItsRequestAndRecordsItsStep) {
  // `other` lies in /e while the other two lie in /d, so the rows that use it cover items from two
  // folders. Duplicating /d/a and /e/c, for instance, must still send the single target /d.
  const auto a = fileAt("/d/a"), b = fileAt("/d/b"), other = fileAt("/e/c");
  cv1::Destination here;
  here.set_this_device(true);
  struct Case {
    std::string what;
    std::function<void(FilesModel&)> run;
    OpKind::Kind kind;
    std::vector<std::string> paths;
    std::string target;
    OpKind::Conflict conflict;
    bool toThePane;  // `to` is the pane's host and `destination` the source
    // The mode to set, not the one before: the permissions row passes 0644 and then 0600, and 0600
    // is what must be sent.
    std::uint32_t mode;
    std::string title;
    std::string doing;
    std::set<std::string> selected;
    // The kinds of the two items in the recorded step, in order. The first played change has its
    // moved flag true, the second false. KIND_PLACE follows the flags and gives "moved made",
    // KIND_MOVE gives "moved moved" whatever they say, and KIND_COPY gives "made made".
    std::string step;
  };
  // The three outcomes for the selection after the changes "/d/a 2" and "/e/b". Either the old
  // selection stays, or both new paths are selected, or, for copies and moves into /d, only the
  // result that lies in /d, which leaves out "/e/b".
  const std::set<std::string> unchanged{"/d/a"};
  const std::set<std::string> all{"/d/a 2", "/e/b"};
  const std::set<std::string> inFolder{"/d/a 2"};
  // Rows that keep both names carry an empty `doing`. Those that ask carry the word for the
  // question, such as "copying" or "putting back".
  const auto keep = OpKind::CONFLICT_KEEP_BOTH;
  const auto ask = OpKind::CONFLICT_ASK;
  const std::vector<Case> cases = {
      {"new folder", [](FilesModel& m) { m.newFolder("N"); }, OpKind::KIND_NEW_FOLDER, {"/d"}, "N", keep, false, 0,
       "New Folder", "", all, "made made"},
      {"rename", [&](FilesModel& m) { m.rename(a, "z"); }, OpKind::KIND_RENAME, {"/d/a"}, "z", keep, false, 0, "Rename",
       "", all, "moved moved"},
      {"trash", [&](FilesModel& m) { m.moveToTrash({a, b}); }, OpKind::KIND_TRASH, {"/d/a", "/d/b"}, "", keep, false,
       0, "Move to Trash", "", unchanged, "trashed trashed"},
      {"copy in", [&](FilesModel& m) { m.copy({"/src/a", "/src/b"}, here, "/d"); }, OpKind::KIND_PLACE,
       {"/src/a", "/src/b"}, "/d", ask, true, 0, "Copy", "copying", inFolder, "moved made"},
      {"move 0", [](FilesModel& m) { m.move({"/x/a"}, "/d", 0); }, OpKind::KIND_COPY, {"/x/a"}, "/d", ask, false, 0,
       "Copy", "copying", inFolder, "made made"},
      {"move 1", [&](FilesModel& m) { m.moveItems({other, a}, "/d", true); }, OpKind::KIND_MOVE, {"/e/c", "/d/a"},
       "/d", ask, false, 0, "Move", "moving", inFolder, "moved moved"},
      {"move 2", [](FilesModel& m) { m.move({"/x/a"}, "/d", 2); }, OpKind::KIND_PLACE, {"/x/a"}, "/d", ask, false, 0,
       "Move", "moving", inFolder, "moved made"},
      {"duplicate", [&](FilesModel& m) { m.duplicate({a, other}); }, OpKind::KIND_COPY, {"/d/a", "/e/c"}, "/d", keep,
       false, 0, "Duplicate", "", all, "made made"},
      {"put back", [&](FilesModel& m) { m.putBack({a}); }, OpKind::KIND_PUT_BACK, {"/d/a"}, "", ask, false, 0,
       "Put Back", "putting back", unchanged, "made made"},
      {"delete", [&](FilesModel& m) { inTrash(m, [&] { m.deleteForGood({a}); }); }, OpKind::KIND_DELETE, {"/d/a"}, "",
       keep, false, 0, "Delete", "", unchanged, "no step"},
      {"empty trash", [](FilesModel& m) { m.emptyTrash(); }, OpKind::KIND_EMPTY_TRASH, {}, "", keep, false, 0,
       "Empty Trash", "", unchanged, "no step"},
      {"permissions", [&](FilesModel& m) { m.changePermissions(a, 0644, 0600, nullptr); }, OpKind::KIND_SET_MODE,
       {"/d/a"}, "", keep, false, 0600, "Change Permissions", "", all, "mode mode"},
      {"compress", [&](FilesModel& m) { m.compress({a, b}); }, OpKind::KIND_COMPRESS, {"/d/a", "/d/b"}, "Archive",
       keep, false, 0, "Compress", "", all, "made made"},
      {"compress one", [&](FilesModel& m) { m.compress({a}); }, OpKind::KIND_COMPRESS, {"/d/a"}, "a", keep, false, 0,
       "Compress", "", all, "made made"},
      {"extract", [&](FilesModel& m) { m.extract(a); }, OpKind::KIND_EXTRACT, {"/d/a"}, "", keep, false, 0, "Extract",
       "", all, "made made"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from the same selection and an empty history. Without this, a row that
    // expects "no step" or an unchanged selection would see what the row before it left behind.
    model_->selection.set(unchanged);
    history_->undoSteps.set({});
    c.run(*model_);
    const cv1::FileOp sent = fileOps().back();
    EXPECT_EQ(sent.kind(), c.kind);
    EXPECT_EQ(std::vector<std::string>(sent.paths().begin(), sent.paths().end()), c.paths);
    EXPECT_EQ(sent.target(), c.target);
    EXPECT_EQ(sent.conflict(), c.conflict);
    EXPECT_EQ(sent.exact_size(), 0);
    EXPECT_EQ(sent.mode(), c.mode);
    EXPECT_EQ(sent.has_to(), c.toThePane);
    // A copy in turns the usual roles round: `destination` names this computer, where the
    // originals lie, and `to` names the pane's host. In the other rows `to` is unset.
    EXPECT_EQ(sent.destination().this_device(), c.toThePane) << "a copy in runs on its source";
    if (c.toThePane) {
      EXPECT_EQ(sent.to().host(), "box");
    }
    // The next line dereferences the running operation, so the row has to end here if there is
    // none.
    ASSERT_TRUE(model_->running().has_value());
    EXPECT_EQ(*model_->running(), std::pair(sent.request_id(), c.title));
    EXPECT_EQ(model_->report(), "");
    // The clash is played for each row, even for commands that never ask, so that the empty
    // `doing` of those is checked too.
    askNameTaken("a", 1);
    ASSERT_TRUE(model_->nameTaken().has_value());
    EXPECT_EQ(model_->nameTaken()->doing, c.doing);
    EXPECT_EQ(model_->nameTaken()->id, sent.request_id());
    // The first change starts at the row's first path; emptying the Trash sends no paths, so an
    // empty string stands in there. The second change lands outside /d and is not flagged as
    // moved, which is what separates the expected selections and step kinds.
    finish({{c.paths.empty() ? "" : c.paths.front(), "/d/a 2", true}, {"/d/b", "/e/b", false}});
    EXPECT_EQ(model_->running(), std::nullopt);
    EXPECT_EQ(model_->nameTaken(), std::nullopt);
    EXPECT_EQ(model_->selection(), c.selected);
    EXPECT_EQ(lastStepKinds(), c.step);
    // Deleting and emptying the Trash leave the history empty, and back() on an empty list is
    // undefined, so those rows skip the step's details.
    if (c.step != "no step") {
      EXPECT_EQ(history_->undoSteps().back().title, c.title);
      EXPECT_EQ(history_->undoSteps().back().destination.host(), "box") << "the step lies on the pane's host";
    }
  }
}

// Outside the Trash, deleting for good goes through it: the host deletes
// only what its Trash holds. The trashing is no undo step; a trashing that
// fails deletes nothing.
TEST_F(FileOpsTest, DeletingForGoodOutsideTheTrashTrashesThenDeletes) {
  // The model compares item paths with this folder to tell what already lies in the Trash.
  // /t/files/c further down counts as inside it although the pane does not show the Trash.
  model_->trashFolder.set("/t/files");
  model_->deleteForGood({fileAt("/d/a"), fileAt("/d/b")});
  ASSERT_EQ(fileOps().back().kind(), OpKind::KIND_TRASH);
  // Ending the trashing is what makes the model send the delete; no second command is given. The
  // delete takes the new paths from these changes, so /d/a is asked for as /t/files/a, which also
  // holds when the host picks another name in the Trash.
  finish({{"/d/a", "/t/files/a", true}, {"/d/b", "/t/files/b", true}});
  ASSERT_EQ(fileOps().back().kind(), OpKind::KIND_DELETE);
  const cv1::FileOp sent = fileOps().back();
  EXPECT_EQ(std::vector<std::string>(sent.paths().begin(), sent.paths().end()),
            (std::vector<std::string>{"/t/files/a", "/t/files/b"}));
  EXPECT_TRUE(history_->undoSteps().empty());
  // An empty new path stands for an item that is gone. The report speaks of the deletion alone,
  // not of the trashing before it.
  finish({{"/t/files/a", ""}, {"/t/files/b", ""}});
  EXPECT_EQ(model_->report(), "Deleted 2 items for good.");
  EXPECT_TRUE(history_->undoSteps().empty());

  // Items already in the Trash's folder are deleted from it at once.
  model_->deleteForGood({fileAt("/t/files/c")});
  EXPECT_EQ(fileOps().back().kind(), OpKind::KIND_DELETE);
  finish({{"/t/files/c", ""}});

  const std::size_t before = fileOps().size();
  model_->deleteForGood({fileAt("/d/e")});
  // The change says that the item did reach the Trash, yet the error alone must be enough to hold
  // the delete back. The count therefore grows by one, for the trashing.
  finish({{"/d/e", "/t/files/e", true}}, "the disk is full");
  EXPECT_EQ(fileOps().size(), before + 1) << "nothing deleted";
  EXPECT_TRUE(model_->reportIsError());
}

// Refused commands are tried in one go and the number of sent requests is compared once at the
// end. The identifier is checked through the next command that does start.
TEST_F(FileOpsTest, CommandsThatMayNotStartSendNothingAndUseNoIdentifier) {
  const auto a = fileAt("/d/a");
  // A second pane on the same session, queue and history that is not given a host or folder here,
  // so even commands that need no items have nowhere to run.
  auto idle = FilesModel::make(session_, queue_, history_);
  const std::size_t before = sentOf(cv1::AppToCore::kFileOp);
  // Taking an identifier here fixes the next one. If a refused command below used one up, the new
  // folder further down would carry probe + 2 or more instead of probe + 1.
  const std::uint64_t probe = session_->takeRequestID();
  idle->newFolder("x");
  idle->moveToTrash({a});
  idle->emptyTrash();
  // The pane has a host from here on, so the arguments are what refuses: empty lists, a compress
  // over the two folders /d and /e, and a move with 3, where the accepted rows of the other tests
  // use 0, 1 and 2.
  model_->moveToTrash({});
  model_->copy({}, thisComputer(), "/d");
  model_->move({}, "/d", 1);
  model_->duplicate({});
  model_->compress({a, fileAt("/e/b")});
  model_->move({"/d/a"}, "/e", 3);
  // A busy history blocks a new operation as well. The flag has to be cleared again, or the new
  // folder below would be refused too.
  history_->busy.set(true);
  model_->newFolder("x");
  history_->busy.set(false);
  EXPECT_EQ(sentOf(cv1::AppToCore::kFileOp), before);
  EXPECT_EQ(idle->running(), std::nullopt);
  EXPECT_EQ(model_->running(), std::nullopt);

  model_->newFolder("x");
  EXPECT_EQ(fileOps().back().request_id(), probe + 1);
  model_->rename(a, "y");  // one operation at a time per pane
  EXPECT_EQ(sentOf(cv1::AppToCore::kFileOp), before + 1);
  // An end without any changes still frees the pane, so the same rename that was dropped a moment
  // ago is now sent.
  finish({});
  model_->rename(a, "y");
  EXPECT_EQ(sentOf(cv1::AppToCore::kFileOp), before + 2);
}

// Each row runs a command, plays its end and compares the whole sentence. The wording depends on
// what the core reports as done more than on what was asked.
TEST_F(FileOpsTest, SuccessTexts) {
  // The second argument makes `link` a link. A link trashed alone gets its own sentence, while a
  // link among two items is simply counted.
  const auto a = fileAt("/d/a"), b = fileAt("/d/b"), link = fileAt("/d/l", true);
  cv1::Destination here;
  here.set_this_device(true);
  struct Case {
    std::string what;
    std::function<void(FilesModel&)> run;
    // What the core reports as done. Names come from here when there are any and from the request
    // otherwise: a new folder "N" that ended up as /d/N 2 reads "N 2", and with no changes it
    // reads "N". For moves the third value splits the count, so two true and one false read as 2
    // moved and 1 copied.
    std::vector<FileOpsChange> changes;
    // Links that extracting skipped because they point outside the archive. Zero adds nothing to
    // the text, one and three check the singular and plural sentences.
    std::uint32_t linksLeftOut;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"one item", [&](FilesModel& m) { m.moveToTrash({a}); }, {{"/d/a", "/t/a"}}, 0, "Moved 1 item to the Trash."},
      {"no items", [&](FilesModel& m) { m.putBack({a}); }, {}, 0, "Put back 0 items."},
      {"one link", [&](FilesModel& m) { m.moveToTrash({link}); }, {{"/d/l", "/t/l"}}, 0,
       "Moved the link to the Trash; what it points to stays."},
      {"a link among two", [&](FilesModel& m) { m.moveToTrash({link, a}); }, {{"/d/l", "/t/l"}, {"/d/a", "/t/a"}}, 0,
       "Moved 2 items to the Trash."},
      {"move all moved", [](FilesModel& m) { m.move({"/x/a", "/x/b"}, "/d", 1); },
       {{"/x/a", "/d/a", true}, {"/x/b", "/d/b", true}}, 0, "Moved 2 items."},
      {"move none moved", [](FilesModel& m) { m.move({"/x/a"}, "/d", 2); }, {{"/x/a", "/d/a", false}}, 0,
       "Copied 1 item."},
      {"move without changes", [](FilesModel& m) { m.move({"/x/a"}, "/d", 1); }, {}, 0, "Copied 0 items."},
      {"move mixed", [](FilesModel& m) { m.move({"/x/a", "/x/b", "/y/c"}, "/d", 2); },
       {{"/x/a", "/d/a", true}, {"/x/b", "/d/b", true}, {"/y/c", "/d/c", false}}, 0,
       "Moved 2 items and copied 1 item from another disk."},
      {"new folder renamed", [](FilesModel& m) { m.newFolder("N"); }, {{"/d", "/d/N 2"}}, 0, "Made \"N 2\"."},
      {"new folder asked", [](FilesModel& m) { m.newFolder("N"); }, {}, 0, "Made \"N\"."},
      {"rename", [&](FilesModel& m) { m.rename(a, "z"); }, {{"/d/a", "/d/z 2"}}, 0, "Renamed \"a\" to \"z 2\"."},
      {"compress one", [&](FilesModel& m) { m.compress({a}); }, {}, 0, "Made \"a.zip\"."},
      {"compress several", [&](FilesModel& m) { m.compress({a, b}); }, {}, 0, "Made \"Archive.zip\"."},
      {"compress named", [&](FilesModel& m) { m.compress({a, b}); }, {{"/d/a", "/d/Archive 2.zip"}}, 0,
       "Made \"Archive 2.zip\"."},
      {"copy from here", [&](FilesModel& m) { m.copy({"/src/a"}, here, "/d"); }, {{"/src/a", "/d/a"}}, 0,
       "Copied 1 item from This computer; the originals stay there."},
      {"duplicate", [&](FilesModel& m) { m.duplicate({a, b}); }, {{"/d/a", "/d/a 2"}, {"/d/b", "/d/b 2"}}, 0,
       "Duplicated 2 items."},
      {"delete", [&](FilesModel& m) { inTrash(m, [&] { m.deleteForGood({a}); }); }, {{"/d/a", ""}}, 0,
       "Deleted 1 item for good."},
      {"empty trash", [](FilesModel& m) { m.emptyTrash(); }, {}, 0, "Emptied the Trash."},
      {"permissions", [&](FilesModel& m) { m.changePermissions(a, 0644, 0600, nullptr); }, {{"/d/a", "/d/a"}}, 0,
       "Changed the permissions of \"a\"."},
      {"extract", [&](FilesModel& m) { m.extract(a); }, {{"/d/a", "/d/a 2"}}, 0, "Extracted \"a 2\"."},
      {"extract one link out", [&](FilesModel& m) { m.extract(a); }, {}, 1,
       "Extracted \"a\". A link pointing outside the archive was left out."},
      {"extract three links out", [&](FilesModel& m) { m.extract(a); }, {{"/d/a", "/d/x"}}, 3,
       "Extracted \"x\". 3 links pointing outside the archive were left out."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.run(*model_);
    // The end must be played in each row, since the pane would refuse the next row's command while
    // this one runs.
    finish(c.changes, "", false, c.linksLeftOut);
    EXPECT_EQ(model_->report(), c.want);
    EXPECT_FALSE(model_->reportIsError());
  }
}

TEST_F(FileOpsTest, StopsAndFailuresReportAndStillRecordWhatWasDone) {
  // Twelve changes against a command that names the single path /x/a: the counts in the text and
  // in the undo step must follow the changes, not the request.
  std::vector<FileOpsChange> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back({"/x/" + std::to_string(i), "/d/" + std::to_string(i), true});
  struct Case {
    std::vector<FileOpsChange> changes;
    // The core's text as it arrives. The report gives it a capital and a full stop, so "operation
    // timed out" becomes "Operation timed out."; a text that opens with a quoted name keeps its
    // start and gains only the full stop.
    std::string error;
    bool cancelled;
    std::string want;
    // Being stopped is no error, even when nothing was done; a failure is one, even when some
    // items went through.
    bool isError;
  };
  const std::vector<Case> cases = {
      {{}, "", true, "Stopped. Nothing was changed.", false},
      {{twelve.front()}, "", true, "Stopped. 1 item done.", false},
      {twelve, "", true, "Stopped. 12 items done.", false},
      {{twelve[0], twelve[1]}, "\"c\": permission denied", false, "\"c\": permission denied.", true},
      {{}, "operation timed out", false, "Operation timed out.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    history_->undoSteps.set({});
    model_->move({"/x/a"}, "/d", 1);
    // Counted after the command and before its end, so the one extra listing can only come from
    // the end.
    const std::size_t listed = listings().size();
    finish(c.changes, c.error, c.cancelled);
    EXPECT_EQ(model_->report(), c.want);
    EXPECT_EQ(model_->reportIsError(), c.isError);
    // Part of the work can be undone too: whatever was reported before the stop or failure becomes
    // one step, and no changes means no step.
    EXPECT_EQ(history_->undoSteps().size(), c.changes.empty() ? 0u : 1u);
    if (!c.changes.empty()) {
      EXPECT_EQ(history_->undoSteps().back().items.size(), c.changes.size());
    }
    EXPECT_EQ(listings().size(), listed + 1) << "the folder is listed again";
  }
}

// The places are compared by counting requests for them around one complete operation. The played
// change is the same each time, so only the command and the Trash flag can make the difference.
TEST_F(FileOpsTest, PlacesAreAskedAgainWhenTheTrashMayHaveChanged) {
  const auto a = fileAt("/d/a");
  // Returns how many times the places were asked for between the start of the command and its end.
  // `run` must start an operation, because finish() answers it.
  const auto placesAfter = [&](const std::function<void()>& run) {
    const std::size_t before = sentOf(cv1::AppToCore::kListPlaces);
    run();
    finish({{"/d/a", "/d/z"}});
    return sentOf(cv1::AppToCore::kListPlaces) - before;
  };
  EXPECT_EQ(placesAfter([&] { model_->rename(a, "z"); }), 0u);
  EXPECT_EQ(placesAfter([&] { model_->moveToTrash({a}); }), 1u);
  EXPECT_EQ(placesAfter([&] { model_->putBack({a}); }), 1u);
  // The same rename asked for nothing above; now that the pane shows the Trash it must ask once.
  model_->isTrash.set(true);
  EXPECT_EQ(placesAfter([&] { model_->rename(a, "z"); }), 1u) << "any operation while the Trash is shown";
}

TEST_F(FileOpsTest, ChangingPermissionsTellsSuccessOnlyForACleanEnd) {
  const auto a = fileAt("/d/a");
  struct Case {
    std::string error;
    bool cancelled;
    bool want;
  };
  for (const Case& c : {Case{"", false, true}, Case{"denied", false, false}, Case{"", true, false}}) {
    // Left empty until the callback runs. A callback that is never called therefore fails the
    // comparison below, also in the two rows that want false.
    std::optional<bool> told;
    model_->changePermissions(a, 0644, 0600, [&](bool ok) { told = ok; });
    finish({}, c.error, c.cancelled);
    EXPECT_EQ(told, c.want) << c.error << c.cancelled;
  }
  // This holds for the clean end too, since no changes were played. The same command does record a
  // step in the table at the top, where two changes are reported.
  EXPECT_TRUE(history_->undoSteps().empty()) << "nothing reported, nothing to undo";
}

// Both questions belong to the one running move and so carry the same request id. The model has to
// compare more than the id to know which question an answer is for.
TEST_F(FileOpsTest, ANewerNameClashReplacesTheOlderAndAnsweringTheOlderLeavesIt) {
  model_->move({"/x/a", "/x/b"}, "/d", 1);
  askNameTaken("a", 1);
  // A copy, because the next clash replaces the question held by the model and the test still
  // needs to answer this one.
  const NameTakenQuestion older = *model_->nameTaken();
  EXPECT_EQ(older.incoming.path, "/src/a");
  EXPECT_EQ(older.existing.path, "/d/a");
  EXPECT_EQ(older.folder, "/d");
  EXPECT_EQ(older.remaining, 1);
  askNameTaken("b", 0);
  const NameTakenQuestion newer = *model_->nameTaken();
  EXPECT_EQ(newer.existing.name, "b");

  // The late answer is still sent to the core, but the newer question must stay open; clearing it
  // would leave the user without a way to answer it.
  model_->answerNameTaken(older, cv1::AnswerNameTaken::CHOICE_SKIP, false);
  auto answers = sent_->of(cv1::AppToCore::kAnswerNameTaken);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers.back().answer_name_taken().request_id(), older.id);
  EXPECT_EQ(answers.back().answer_name_taken().choice(), cv1::AnswerNameTaken::CHOICE_SKIP);
  EXPECT_EQ(model_->nameTaken(), newer);

  // The answer to the question on show is sent and closes it, and the choice for all later clashes
  // travels along.
  model_->answerNameTaken(newer, cv1::AnswerNameTaken::CHOICE_REPLACE, true);
  answers = sent_->of(cv1::AppToCore::kAnswerNameTaken);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers.back().answer_name_taken().for_all());
  EXPECT_EQ(model_->nameTaken(), std::nullopt);
}

TEST_F(FileOpsTest, ProgressTellsOnlyOnChangeAndStopCancelsTheRunningRequest) {
  model_->move({"/x/a"}, "/d", 1);
  // Counts how often listeners are told. Two equal messages must give 1: the first changes the
  // progress from none to 10 of 100, the second changes nothing.
  int heard = 0;
  auto subscription = model_->progress.subscribe([&] { ++heard; });
  for (int i = 0; i < 2; ++i) {
    cv1::CoreToApp m;
    m.mutable_file_op_progress()->set_request_id(fileOps().back().request_id());
    m.mutable_file_op_progress()->set_done_bytes(10);
    m.mutable_file_op_progress()->set_total_bytes(100);
    m.mutable_file_op_progress()->set_name("a");
    play(m);
  }
  // Checked before the end is played, because clearing the progress is a change as well.
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(model_->progress(), (FileProgress{10, 100, "a"}));
  model_->stopRunning();
  auto cancels = sent_->of(cv1::AppToCore::kCancelFileOp);
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels.back().cancel_file_op().request_id(), fileOps().back().request_id());
  // The core's end for the stopped request. Only after it is the pane idle, which the second stop
  // below relies on to send nothing.
  finish({}, "", true);
  EXPECT_EQ(model_->progress(), std::nullopt);
  model_->stopRunning();
  EXPECT_EQ(sent_->of(cv1::AppToCore::kCancelFileOp).size(), 1u) << "nothing runs: nothing to stop";
}

// The session and the history outlive the pane, so the end of the move still arrives. It must
// neither record a step nor leave its entry waiting in the session.
TEST_F(FileOpsTest, AnAnswerForAPaneThatWentAwayIsDropped) {
  model_->move({"/x/a"}, "/d", 1);
  model_.reset();
  finish({{"/x/a", "/d/a", true}});
  EXPECT_TRUE(history_->undoSteps().empty());
  EXPECT_TRUE(session_->fileOps.empty());
}

}  // namespace
}  // namespace norvo::filebrowser
