// The text file model against a core the test plays: answers that never
// come, saves refused while one is under way, a style that comes after the
// text, builds that finish out of order, and a model dropped while its
// answers and builds are still on their way.
#include "textviewer/file_text_model.h"

#include <gtest/gtest.h>

#include "session/testing/session_fixture.h"

namespace norvo::textviewer {
namespace {

using namespace std::chrono_literals;
using Kind = FileTextModel::SaveResult::Kind;

// The fixture stands in for both the core and the build pool. Requests the model sends pile up in
// sent_, the test answers them by request id, builds wait in jobs_ until runBuilds(), and time
// moves only through queue_->advance(). A test can therefore hold any answer or build back for as
// long as its case needs.
class FileTextModelPlayed : public session::testing::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    model_ = makeModel("notes.txt");
  }

  std::shared_ptr<FileTextModel> makeModel(const std::string& name) {
    FileTextModel::Options options;
    options.queue = queue_;
    // Jobs are kept instead of run, so a test chooses when builds finish and in which order.
    options.runBuild = [this](std::function<void()> job) { jobs_.push_back(std::move(job)); };
    return FileTextModel::make({"/d/" + name, name}, session_, sshTo("box"), std::move(options));
  }
  // A theme whose palette entry i is 0x1000 + i.
  static FileTextStyle style() {
    terminalkit::TerminalTheme::Fields fields;
    fields.foreground = 0xEEEEEE;
    // Each palette entry gets its own value, so a colour seen in built content tells which entry
    // it was taken from.
    for (std::size_t i = 0; i < fields.ansi.size(); ++i) fields.ansi[i] = static_cast<terminalkit::Rgb>(0x1000 + i);
    return {terminalkit::TerminalTheme(fields), terminalkit::TerminalFontChoice(), 13};
  }
  // Runs the builds waiting for the pool, newest first when `reversed`, then the queue.
  void runBuilds(bool reversed = false) {
    // Taking the list out first means a job that starts another build adds it to the emptied
    // jobs_, not to the vector being walked; that build waits for the next call.
    auto jobs = std::exchange(jobs_, {});
    if (reversed) std::reverse(jobs.begin(), jobs.end());
    for (auto& job : jobs) job();
    // The queue runs after the jobs, so whatever they post to it has been handled when this
    // returns.
    queue_->runPending();
  }
  // Needs at least one read to have been sent, since back() of an empty list is undefined. The
  // message comes back by value and stays as it was when later requests go out.
  cv1::ReadFile lastRead() const { return sent_->of(cv1::AppToCore::kReadFile).back().read_file(); }
  cv1::WriteFile lastWrite() const { return sent_->of(cv1::AppToCore::kWriteFile).back().write_file(); }
  std::size_t sentOf(cv1::AppToCore::KindCase kind) const { return sent_->of(kind).size(); }
  // `offset` is where `data` begins in the file and `size` is the length of the whole file, so an
  // appended piece "c\nd\n" after three known bytes is answered with offset 3 and size 7.
  void answerRead(std::uint64_t id, const std::string& data, std::int64_t offset, std::int64_t size) {
    cv1::CoreToApp m;
    auto* t = m.mutable_file_text();
    t->set_request_id(id);
    t->set_data(data);
    t->set_offset(offset);
    t->set_size(size);
    t->set_modified(1'700'000'000);
    t->set_text(true);
    play(m);
  }
  void answerWrite(std::uint64_t id, std::int64_t size) {
    cv1::CoreToApp m;
    m.mutable_file_written()->set_request_id(id);
    m.mutable_file_written()->set_size(size);
    m.mutable_file_written()->set_modified(1'700'000'100);
    play(m);
  }
  // Loads `data` as the whole file, styled and built.
  void loadWhole(const std::string& data) {
    model_->setStyle(style());
    model_->load();
    // The id has to be read after load(), which sends the request. With the style already set, the
    // answer leads to a build that runBuilds() then finishes.
    answerRead(lastRead().request_id(), data, 0, static_cast<std::int64_t>(data.size()));
    runBuilds();
  }

  std::vector<std::function<void()>> jobs_;
  std::shared_ptr<FileTextModel> model_;
};

TEST_F(FileTextModelPlayed, ASaveTheCoreNeverAnswersFailsAfterAMinuteAndALateAnswerIsDropped) {
  loadWhole("hello\n");
  ASSERT_TRUE(model_->editable());
  std::vector<FileTextModel::SaveResult> results;
  auto note = [&](const FileTextModel::SaveResult& r) { results.push_back(r); };
  model_->write(u"hello there\n", false, note);
  // The id is kept because lastWrite() will name the second save once that one goes out.
  const std::uint64_t lost = lastWrite().request_id();
  EXPECT_TRUE(model_->saving());

  // One second short of the wait the save must still be open; the next second ends it exactly at
  // the limit.
  queue_->advance(kAnswerWait - 1s);
  EXPECT_TRUE(model_->saving());
  queue_->advance(1s);
  EXPECT_FALSE(model_->saving());
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], (FileTextModel::SaveResult{Kind::failed, std::string(kSaveUnanswered)}));
  EXPECT_FALSE(session_->fileWrites.contains(lost));

  // The late answer finds nothing; the next save goes out with the old expectations.
  answerWrite(lost, 12);
  EXPECT_EQ(results.size(), 1u);
  // Still the 6 bytes of "hello\n": had the late answer been taken, this would be the 12 it
  // carried.
  EXPECT_EQ(model_->readSize(), 6);
  model_->write(u"hello there\n", false, note);
  EXPECT_EQ(lastWrite().expected_size(), 6);
  answerWrite(lastWrite().request_id(), 12);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].kind, Kind::saved);
  EXPECT_EQ(model_->readSize(), 12);
}

// Covers the timeout twice: for a first load, which must report a problem and stop counting as
// loading, and for the follow loop, which must not stay stuck behind a lost read.
TEST_F(FileTextModelPlayed, AReadTheCoreNeverAnswersEndsSoFollowingGoesOn) {
  bool shown = false;
  model_->load([&](bool show) { shown = show; });
  queue_->advance(kAnswerWait);
  EXPECT_FALSE(model_->reading());
  EXPECT_TRUE(shown);
  EXPECT_EQ(model_->problem(), std::string(kReadUnanswered));
  EXPECT_FALSE(model_->loading());

  auto followed = makeModel("app.log");
  // The fixture's helpers work on model_, so loadWhole() below loads the followed model only after
  // this swap.
  model_ = followed;
  auto task = model_->follow();
  loadWhole("one\n");
  model_->setFollowing(true);
  queue_->advance(kFollowEvery);
  const auto reads = sentOf(cv1::AppToCore::kReadFile);
  // The four bytes of "one\n" are already held, so following asks from offset 4.
  EXPECT_EQ(lastRead().offset(), 4);
  // While that read is lost no other goes out; once it has timed out the loop reads again.
  queue_->advance(kAnswerWait - kFollowEvery);
  EXPECT_EQ(sentOf(cv1::AppToCore::kReadFile), reads);
  // The lost read went out one period after following began, so at this point it has one period
  // left. The first of these two periods ends it and the second lets the loop send one more, from
  // the same offset because nothing arrived.
  queue_->advance(2 * kFollowEvery);
  EXPECT_EQ(sentOf(cv1::AppToCore::kReadFile), reads + 1);
  EXPECT_EQ(lastRead().offset(), 4);
}

TEST_F(FileTextModelPlayed, WriteDoesNothingWhileSavingOrWhenNotEditable) {
  loadWhole("a\n");
  int calls = 0;
  model_->write(u"b\n", false, [&](auto&) { ++calls; });
  // Refused because the first save is unanswered: nothing is sent and its callback is not kept,
  // which is why the one answer below leaves `calls` at 1.
  model_->write(u"c\n", true, [&](auto&) { ++calls; });
  EXPECT_EQ(sentOf(cv1::AppToCore::kWriteFile), 1u);
  answerWrite(lastWrite().request_id(), 2);
  EXPECT_EQ(calls, 1);

  model_->reload();
  answerRead(lastRead().request_id(), "a\xC3", 0, 2);  // ends inside a character
  EXPECT_FALSE(model_->editable());
  model_->write(u"x", true, [&](auto&) { ++calls; });
  EXPECT_EQ(sentOf(cv1::AppToCore::kWriteFile), 1u);
  // A write that had been registered would time out here and call back; the count staying at 1
  // shows the refusal left nothing pending.
  queue_->advance(kAnswerWait);
  EXPECT_EQ(calls, 1);
}

TEST_F(FileTextModelPlayed, TextBeforeTheStyleIsBuiltOnceTheStyleComes) {
  model_->load();
  answerRead(lastRead().request_id(), "x = 1\n", 0, 6);
  runBuilds();
  // The bytes have arrived, but without a style there is no content to show, so the model still
  // counts as loading.
  EXPECT_TRUE(model_->loading());
  EXPECT_EQ(model_->content(), nullptr);

  int announced = 0;
  auto watch = model_->subscribe([&] { ++announced; });
  model_->setStyle(style());
  runBuilds();
  ASSERT_NE(model_->content(), nullptr);
  EXPECT_FALSE(model_->loading());
  EXPECT_EQ(model_->generation(), 1);
  EXPECT_EQ(model_->content()->text, u"x = 1\n");
  EXPECT_EQ(model_->content()->size, 13);
  // Comments take palette entry 8 and variables entry 13, read off the 0x1000 + i values of
  // style().
  EXPECT_EQ(model_->content()->colour(FileToken::comment), 0x1008u);
  EXPECT_EQ(model_->content()->colour(FileToken::variable), 0x100Du);
  // Counted after the build, so that only announcements made by the repeated setStyle() could
  // change it.
  const int afterBuild = announced;
  model_->setStyle(style());  // the same style announces nothing and builds nothing
  EXPECT_EQ(announced, afterBuild);
  EXPECT_TRUE(jobs_.empty());
}

TEST_F(FileTextModelPlayed, BuildsApplyInTheOrderTheyStartedWhateverOrderTheyFinish) {
  model_ = makeModel("app.log");
  model_->setStyle(style());
  model_->load();
  EXPECT_EQ(lastRead().offset(), -kWindowBytes);
  // The request asked with a negative offset of one window, but the answer states where its bytes
  // really begin: at 0, as the file has only 3.
  answerRead(lastRead().request_id(), "a\nb", 0, 3);
  auto task = model_->follow();
  model_->setFollowing(true);
  runBuilds();
  queue_->advance(kFollowEvery);
  answerRead(lastRead().request_id(), "c\nd\n", 3, 7);
  queue_->advance(kFollowEvery);
  answerRead(lastRead().request_id(), "e", 7, 8);
  // Both appended pieces are waiting at once, which the reversed run below needs to finish "e"
  // before "c\nd\n".
  ASSERT_EQ(jobs_.size(), 2u);
  runBuilds(/*reversed=*/true);
  EXPECT_EQ(model_->appendGeneration(), 2);
  EXPECT_EQ(model_->appended()->text, u"e");
  // The joined text is "a\nbc\nd\ne". Its line feeds at 1, 4 and 6 begin lines at 2, 5 and 7; "c"
  // continues the line begun at 2 and so adds no start of its own.
  EXPECT_EQ(model_->lineStarts(), (std::vector<std::int64_t>{0, 2, 5, 7}));
  EXPECT_EQ(model_->shownUnits(), 8);
}

// Whichever mode is switched on last wins and switches the other off.
TEST_F(FileTextModelPlayed, FollowingAndEditingExcludeEachOther) {
  model_->setEditing(true);
  model_->setFollowing(true);
  EXPECT_FALSE(model_->editing());
  model_->setEditing(true);
  EXPECT_FALSE(model_->following());
}

TEST_F(FileTextModelPlayed, AnswersAndBuildsAfterTheModelIsGoneChangeNothing) {
  model_->setStyle(style());
  bool called = false;
  model_->load([&](bool) { called = true; });
  // Kept now, because the second model's load makes lastRead() name a different request.
  const std::uint64_t read = lastRead().request_id();
  std::weak_ptr<FileTextModel> answered;
  {
    auto other = makeModel("b.txt");
    other->setStyle(style());
    other->load();
    answerRead(lastRead().request_id(), "text\n", 0, 5);  // its build waits on the pool
    auto task = other->follow();
    answered = other;
  }
  std::weak_ptr<FileTextModel> waiting = model_;
  model_.reset();
  // `answered` still has a build in jobs_ and `waiting` an open read, yet both are gone: neither a
  // queued build nor a pending request may hold a strong reference to its model.
  EXPECT_TRUE(answered.expired());
  EXPECT_TRUE(waiting.expired());
  answerRead(read, "late\n", 0, 5);
  runBuilds();
  queue_->advance(kAnswerWait);
  EXPECT_FALSE(called);
  // The session must not keep an entry for a read whose model has gone.
  EXPECT_EQ(session_->fileTexts.size(), 0u);
}

}  // namespace
}  // namespace norvo::textviewer
