/*
 * Exercises the two-pane focus rules and the pane's timed tasks on models whose listings the tests
 * answer by hand and whose clock moves through queue_->advance. The first fixture builds a pair of
 * panes, fills them with showOn and records field notifications with listen. The second runs the
 * refresh and search tasks on one model and judges them by the messages sent. A folder counts as
 * open once its listing is answered, so each open or go is followed by answerListing before the
 * result is checked.
 */
#include "filebrowser/files_panes.h"

#include <gtest/gtest.h>

#include "filebrowser/files_pane_tasks.h"
#include "filebrowser/testing/model_fixture.h"

namespace norvo::filebrowser {
namespace {

using namespace std::chrono_literals;

// left_ and right_ name the model objects as they stood at the start, not the sides. After the
// left pane is closed, left_ is the model held in panes_->right.
class FilesPanesTest : public testing::FilesModelTest {
 protected:
  void SetUp() override {
    // The base goes first, before its session_, queue_ and history_ are handed to make.
    FilesModelTest::SetUp();
    panes_ = FilesPanes::make(session_, queue_, history_);
    left_ = panes_->left();
    right_ = panes_->right();
  }
  // `model` shows "/d" on `host` with "a" selected.
  void showOn(FilesModel& model, const std::string& host) {
    // In two panes this also moves the focus to the model's side, through the folder change and
    // again through the selection becoming non-empty. The pane shown last therefore ends up
    // focused.
    model.open(sshHost(host), host, std::nullopt, "/d");
    answerListing(lastListing(), "/d", {{"a"}, {"b"}});
    model.selection.set({"/d/a"});
  }
  // Every notification of the four fields, by name.
  std::vector<std::string> heard_;
  // The caller keeps the returned subscriptions for as long as it wants to listen. Writes made
  // before the call leave no trace in heard_.
  std::vector<base::Observable::Subscription> listen() {
    std::vector<base::Observable::Subscription> subs;
    subs.push_back(panes_->left.subscribe([this] { heard_.push_back("left"); }));
    subs.push_back(panes_->right.subscribe([this] { heard_.push_back("right"); }));
    subs.push_back(panes_->split.subscribe([this] { heard_.push_back("split"); }));
    subs.push_back(panes_->focusedRight.subscribe([this] { heard_.push_back("focusedRight"); }));
    return subs;
  }

  std::shared_ptr<FilesPanes> panes_;
  std::shared_ptr<FilesModel> left_;
  std::shared_ptr<FilesModel> right_;
};

TEST_F(FilesPanesTest, ClosingAPaneKeepsTheOtherOnTheLeftAndResetsTheClosedOne) {
  struct Case {
    FileSide closing;
    const char* survivorHost;
  };
  // Both rounds start with the focus on the right, because right-box is shown last. Closing either
  // side must therefore also bring the focus back to the left.
  for (const Case c : {Case{FileSide::kLeft, "right-box"}, Case{FileSide::kRight, "left-box"}}) {
    SCOPED_TRACE(c.survivorHost);
    // Each round needs a new pair, since closing trades the sides and resets one model. The locals
    // below stand in for left_ and right_, which still name the pair from SetUp.
    panes_ = FilesPanes::make(session_, queue_, history_);
    auto left = panes_->left();
    auto right = panes_->right();
    panes_->split.set(true);
    showOn(*left, "left-box");
    showOn(*right, "right-box");
    panes_->close(c.closing);
    // The expected models are picked by pointer from before the close. Closing the left pane must
    // move the right model object itself over, not copy its state.
    auto survivor = c.closing == FileSide::kLeft ? right : left;
    auto closed = c.closing == FileSide::kLeft ? left : right;
    EXPECT_EQ(panes_->left(), survivor);
    EXPECT_EQ(panes_->right(), closed);
    EXPECT_EQ(survivor->hostName(), c.survivorHost);
    EXPECT_EQ(survivor->path(), "/d");
    EXPECT_EQ(survivor->selection(), std::set<std::string>{"/d/a"});
    EXPECT_FALSE(closed->destination());
    EXPECT_EQ(closed->path(), "");
    EXPECT_TRUE(closed->selection().empty());
    EXPECT_FALSE(panes_->split());
    EXPECT_FALSE(panes_->focusedRight());
    EXPECT_EQ(panes_->active(), survivor);
  }
}

TEST_F(FilesPanesTest, ClosingWithOnePaneChangesNothing) {
  showOn(*left_, "box");
  // Listening starts after showOn, so heard_ holds only what the two close calls cause.
  auto subs = listen();
  panes_->close(FileSide::kLeft);
  panes_->close(FileSide::kRight);
  EXPECT_TRUE(heard_.empty());
  EXPECT_EQ(panes_->left(), left_);
  EXPECT_TRUE(left_->destination());
}

TEST_F(FilesPanesTest, TheFocusIsOnTheLeftWhileOnePaneIsShown) {
  panes_->split.set(true);
  panes_->focusedRight.set(true);
  EXPECT_EQ(panes_->active(), right_);
  std::vector<std::string> seenBySplit;
  // The observer reads focusedRight inside split's notification. A focus corrected after the
  // observers had run would be recorded here as "right".
  auto sub = panes_->split.subscribe([&] { seenBySplit.push_back(panes_->focusedRight() ? "right" : "left"); });
  panes_->split.set(false);
  EXPECT_EQ(seenBySplit, std::vector<std::string>{"left"});  // fixed before split's observers hear
  EXPECT_EQ(panes_->active(), left_);
  // In one pane nothing moves the focus to the right.
  panes_->clicked(FileSide::kRight);
  // The selection watcher does run here and finds the model on the right, but focus() drops the
  // request because split is false.
  right_->selection.set({"/x"});
  EXPECT_FALSE(panes_->focusedRight());
}

TEST_F(FilesPanesTest, WritingTheValueHeldTellsNoOne) {
  panes_->split.set(true);
  auto subs = listen();
  panes_->split.set(true);
  // The focus is already on the left after the split, so this write and the later click on the
  // left both repeat the held value.
  panes_->focusedRight.set(false);
  panes_->left.set(left_);
  panes_->right.set(right_);
  panes_->clicked(FileSide::kLeft);
  EXPECT_TRUE(heard_.empty());
}

// The keyboard request is a counter because a field tells no one when it is given the value it
// holds. Raising it by one makes every request a change that observers hear.
TEST_F(FilesPanesTest, SwitchingSidesFocusesTheOtherPaneAndAsksItForTheKeyboardOnce) {
  panes_->split.set(true);
  const auto before = right_->keyboardRequest();
  panes_->switchSide(FileSide::kLeft);
  EXPECT_TRUE(panes_->focusedRight());
  EXPECT_EQ(right_->keyboardRequest(), before + 1);
  panes_->switchSide(FileSide::kRight);
  EXPECT_FALSE(panes_->focusedRight());
  EXPECT_EQ(left_->keyboardRequest(), 1);
  // Switching back raises the left pane's counter alone. The right one stays at its single
  // request.
  EXPECT_EQ(right_->keyboardRequest(), before + 1);
}

TEST_F(FilesPanesTest, TheFocusFollowsClicksFoldersAndSelectionsButNotAClearedSelection) {
  panes_->split.set(true);
  showOn(*left_, "left-box");
  showOn(*right_, "right-box");
  panes_->clicked(FileSide::kRight);
  EXPECT_TRUE(panes_->focusedRight());

  left_->go("/e", true);  // the path changes when the listing answers
  // Answering moves the left pane from "/d" to "/e", which takes the focus from the right pane
  // without a click.
  answerListing(lastListing(), "/e", {{"c"}});
  EXPECT_FALSE(panes_->focusedRight());

  // The focus is on the left here, so a cleared selection that wrongly counted would pull it to
  // the right.
  right_->selection.set({});
  EXPECT_FALSE(panes_->focusedRight());
  right_->selection.set({"/d/b"});
  EXPECT_TRUE(panes_->focusedRight());

  // After the left pane closed, the survivor's changes focus the left side.
  panes_->close(FileSide::kLeft);
  panes_->split.set(true);
  // right_ now stands on the left. A watcher that had remembered its first side would set
  // focusedRight to true here.
  right_->selection.set({"/d/a"});
  EXPECT_FALSE(panes_->focusedRight());
}

// ---- The pane's tasks

class FilesPaneTasksTest : public testing::FilesModelTest {
 protected:
  std::size_t searchesSent() const { return sent_->of(cv1::AppToCore::kSearchFiles).size(); }
  // Needs at least one search sent, as back() on an empty list is undefined. Callers check the
  // count first.
  std::string lastQuery() const { return sent_->of(cv1::AppToCore::kSearchFiles).back().search_files().query(); }
  void openBox(const std::string& host = "box") {
    model_->open(sshHost(host), host, std::nullopt, "/d");
    answerListing(lastListing(), "/d", {{"a"}});
  }
  // The tasks read text_ through this closure each time they build their key, so a test can change
  // the text after the pane is shown.
  std::unique_ptr<FilesPaneTasks> show() {
    return std::make_unique<FilesPaneTasks>(model_, queue_, [this] { return text_; });
  }
  // The text is stored before the tasks are told. In the other order they would compare the old
  // text, see no change and leave the wait running.
  void type(const std::string& text, std::unique_ptr<FilesPaneTasks>& tasks) {
    text_ = text;
    tasks->searchTextChanged();
  }
  std::string text_;
};

// Each key comes 300 ms after the one before, inside the 350 ms wait, so each restarts it. After
// "notes" the clock runs 300 ms, then 49 ms with nothing sent, and the last 1 ms completes the
// 350.
TEST_F(FilesPaneTasksTest, QuickTypingSearchesOnceWithTheWholeText350msAfterTheLastKey) {
  openBox();
  model_->searchScope.set(FileSearchScope::kSubfolders);
  auto tasks = show();
  queue_->advance(kSearchDelay);  // showing: once, with no text nothing is sent
  const std::size_t before = searchesSent();
  for (const char* text : {"n", "no", "not", "note", "notes"}) {
    type(text, tasks);
    queue_->advance(300ms);
  }
  EXPECT_EQ(searchesSent(), before);
  queue_->advance(kSearchDelay - 300ms - 1ms);
  EXPECT_EQ(searchesSent(), before);
  queue_->advance(1ms);
  ASSERT_EQ(searchesSent(), before + 1);
  EXPECT_EQ(lastQuery(), "notes");
  queue_->advance(10s);
  EXPECT_EQ(searchesSent(), before + 1);
}

TEST_F(FilesPaneTasksTest, ShowingThePaneSearchesOnceEvenWithoutText) {
  openBox();
  // With no text nothing is sent that could be counted, so the model's search token shows that the
  // search ran.
  const auto before = model_->searchToken();
  auto tasks = show();
  queue_->advance(kSearchDelay - 1ms);
  EXPECT_EQ(model_->searchToken(), before);
  queue_->advance(1ms);
  EXPECT_EQ(model_->searchToken(), before + 1);  // one stop-and-clear, nothing sent
  queue_->advance(10s);
  EXPECT_EQ(model_->searchToken(), before + 1);
  EXPECT_EQ(searchesSent(), 0u);
}

TEST_F(FilesPaneTasksTest, AFolderOrScopeChangeStartsTheWaitAgain) {
  openBox();
  // The scope is set before the pane is shown, so it is part of the first key and starts no extra
  // wait.
  model_->searchScope.set(FileSearchScope::kSubfolders);
  text_ = "notes";
  auto tasks = show();
  queue_->advance(kSearchDelay);
  ASSERT_EQ(searchesSent(), 1u);

  model_->go("/e", true);
  answerListing(lastListing(), "/e", {});
  EXPECT_TRUE(tasks->searchWaiting());
  // The text is unchanged, so the folder in the key is what brings the second search.
  queue_->advance(kSearchDelay);
  ASSERT_EQ(searchesSent(), 2u);
  EXPECT_EQ(sent_->of(cv1::AppToCore::kSearchFiles).back().search_files().path(), "/e");

  // The folder scope filters at once and stops the running search later.
  model_->searching.set(true);
  model_->searchScope.set(FileSearchScope::kFolder);
  EXPECT_TRUE(model_->searching());
  queue_->advance(kSearchDelay);
  EXPECT_FALSE(model_->searching());
  EXPECT_EQ(searchesSent(), 2u);
}

TEST_F(FilesPaneTasksTest, ACancelledWaitSendsNothing) {
  openBox();
  model_->searchScope.set(FileSearchScope::kSubfolders);
  text_ = "notes";
  auto tasks = show();
  queue_->advance(100ms);
  // 100 ms of the wait have passed. Destroying the tasks drops the token of the pending search,
  // and the remaining time brings nothing.
  tasks.reset();  // the pane went away
  queue_->advance(10s);
  EXPECT_EQ(searchesSent(), 0u);
}

// The loop count includes the one started with no host: 1 on showing, 2 for "me@one" and 3 for
// "me@two".
TEST_F(FilesPaneTasksTest, ANewHostCancelsTheOldRefreshLoopAndStartsOneForTheNewKey) {
  auto tasks = show();
  EXPECT_EQ(tasks->refreshingFor(), std::nullopt);  // no host: the loop runs, lists nothing
  queue_->advance(kQuietRefreshEvery * 2);
  EXPECT_TRUE(listings().empty());

  openBox("one");
  EXPECT_EQ(tasks->refreshingFor(), std::optional<std::string>("me@one"));
  EXPECT_EQ(tasks->refreshLoopsStarted(), 2);
  // Opening the host lists its folder too, so the count is taken afterwards and the next period
  // adds just the quiet listing.
  const auto listed = listings().size();
  queue_->advance(kQuietRefreshEvery);
  ASSERT_EQ(listings().size(), listed + 1);
  answerListing(lastListing(), "/d", {{"a"}});

  model_->open(sshHost("two"), "two", std::nullopt, "/d");
  answerListing(lastListing(), "/d", {{"a"}});
  EXPECT_EQ(tasks->refreshingFor(), std::optional<std::string>("me@two"));
  EXPECT_EQ(tasks->refreshLoopsStarted(), 3);
  // Only the new loop lists: one quiet listing per period, to the new host.
  const auto now = listings().size();
  queue_->advance(kQuietRefreshEvery);
  // A second listing within this period would mean that the loop for "me@one" had outlived its
  // key.
  ASSERT_EQ(listings().size(), now + 1);
  EXPECT_EQ(listings().back().destination().host(), "two");

  tasks.reset();
  queue_->advance(kQuietRefreshEvery * 3);
  EXPECT_EQ(listings().size(), now + 1);
}

}  // namespace
}  // namespace norvo::filebrowser
