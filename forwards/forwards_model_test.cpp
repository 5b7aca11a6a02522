// The forward model through a real session whose core the test plays: what
// it asks of the core, how the core's events move each forward, the pages
// that share forwards, the saved forwards that start with a connection, and a
// forward started again while the last one is still stopping.
#include "forwards/forwards_model.h"

#include <gtest/gtest.h>

#include "forwards/testing/forwards_fixture.h"

namespace norvo::forwards {
namespace {

using State = RunningForward::State;
using std::chrono::seconds;

class ForwardsModelTest : public testing::ForwardsTest {};

TEST_F(ForwardsModelTest, IdsCountOnAndOneForwardServesEachKeyAndPort) {
  const auto first = model_->start(to("box"), 8080, 0, "node", std::nullopt);
  EXPECT_EQ(first.id, 1u);
  EXPECT_EQ(first.host, "me@box");
  EXPECT_EQ(first.state, State::kStarting);
  EXPECT_EQ(first.started, now_);
  // A second start to the same key and port hands back the first, as it is.
  const auto again = model_->start(to("box", 22), 8080, 9000, "python", std::nullopt);
  EXPECT_EQ(again.id, 1u);
  EXPECT_EQ(again.process, "node");
  EXPECT_EQ(again.wanted, 0);
  ASSERT_EQ(starts().size(), 1u);
  EXPECT_EQ(starts()[0].forward_id(), 1u);
  EXPECT_EQ(starts()[0].remote_port(), 8080u);
  EXPECT_EQ(starts()[0].local_port(), 0u);
  EXPECT_EQ(starts()[0].destination().host(), "box");

  model_->stop(1);
  EXPECT_EQ(stops(), std::vector<std::uint64_t>{1});
  EXPECT_EQ(ids(), std::vector<std::uint64_t>{1}) << "listed until the core says it stopped";
  event(1, cv1::Forward::STATE_STOPPED);
  EXPECT_TRUE(model_->forwards().empty());
  EXPECT_EQ(model_->start(to("box"), 8080, 0, "", std::nullopt).id, 2u);
}

TEST_F(ForwardsModelTest, TheSavedHostNamesTheForward) {
  const auto host = addHost("Build box", "box");
  EXPECT_EQ(model_->start(to("box"), 3000, 0, "", std::nullopt).host, "Build box");
}

TEST_F(ForwardsModelTest, AStartAfterAFailureReplacesTheFailedForwardAndTakesItsPages) {
  model_->startForPage(to("box"), 3000, 7);
  event(1, cv1::Forward::STATE_FAILED, 0, "the login was cancelled");
  model_->startForPage(to("box"), 3000, 8);  // a failed forward is no live one: a new start
  EXPECT_EQ(ids(), std::vector<std::uint64_t>{2});
  EXPECT_EQ(model_->forwards()[0].pages, (std::set<std::uint64_t>{7, 8}));
  EXPECT_TRUE(model_->forwards()[0].startedForPages);
  EXPECT_EQ(starts().size(), 2u);
  EXPECT_TRUE(stops().empty());
}

TEST_F(ForwardsModelTest, EventsMoveTheStateAndStartedOnlyOnBecomingRunning) {
  struct Case {
    const char* name;
    std::vector<cv1::Forward::State> before;
    bool startedMoves;
  };
  const std::vector<Case> cases = {
      {"running after starting", {}, true},
      {"running after running", {cv1::Forward::STATE_RUNNING}, false},
      {"running after failed", {cv1::Forward::STATE_FAILED}, true},
      {"running after starting again", {cv1::Forward::STATE_RUNNING, cv1::Forward::STATE_STARTING}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = model_->start(to(c.name), 3000, 0, "", std::nullopt);
    for (auto state : c.before) event(f.id, state, 3000);
    const auto before = model_->forwards().back().started;
    now_ += seconds(5);
    event(f.id, cv1::Forward::STATE_RUNNING, 3001);
    const auto& after = model_->forwards().back();
    EXPECT_EQ(after.state, State::kRunning);
    EXPECT_EQ(after.localPort, 3001);
    EXPECT_EQ(after.started, c.startedMoves ? now_ : before);
  }
}

TEST_F(ForwardsModelTest, StartingKeepsTheErrorAndPortAndFailingKeepsThePort) {
  const auto f = model_->start(to("box"), 3000, 0, "", std::nullopt);
  event(f.id, cv1::Forward::STATE_RUNNING, 3001, "nothing on the host took the connection to port 3000");
  event(f.id, cv1::Forward::STATE_STARTING);
  EXPECT_EQ(model_->forwards()[0].state, State::kStarting);
  EXPECT_EQ(model_->forwards()[0].localPort, 3001);
  EXPECT_EQ(model_->forwards()[0].error, "nothing on the host took the connection to port 3000");
  event(f.id, cv1::Forward::STATE_RUNNING, 3001, "");
  EXPECT_EQ(model_->forwards()[0].error, "") << "an empty text clears the problem";
  event(f.id, cv1::Forward::STATE_FAILED, 0, "port 3001 cannot be opened here: busy");
  EXPECT_EQ(model_->forwards()[0].state, State::kFailed);
  EXPECT_EQ(model_->forwards()[0].localPort, 3001);
  EXPECT_EQ(model_->forwards()[0].error, "port 3001 cannot be opened here: busy");
}

TEST_F(ForwardsModelTest, UnknownIdsAndStatesChangeNothing) {
  model_->start(to("box"), 3000, 0, "", std::nullopt);
  int changes = 0;
  model_->onChange = [&] { ++changes; };
  event(9, cv1::Forward::STATE_STOPPED);
  event(1, cv1::Forward::STATE_UNSPECIFIED);
  event(1, static_cast<cv1::Forward::State>(17));
  model_->stop(9);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(ids(), std::vector<std::uint64_t>{1});
  EXPECT_TRUE(stops().empty());
}

TEST_F(ForwardsModelTest, StoppingAFailedForwardRemovesItAtOnceAndTellsTheCoreNothing) {
  const auto f = model_->start(to("box"), 3000, 0, "", std::nullopt);
  event(f.id, cv1::Forward::STATE_FAILED, 0, "ports 3000 to 3020 are all in use here");
  model_->stop(f.id);
  EXPECT_TRUE(model_->forwards().empty());
  EXPECT_TRUE(stops().empty());
}

// A forward being stopped is no longer the forward of its key and port: a
// start before its stopped event makes a new one, which the event leaves.
TEST_F(ForwardsModelTest, AStartWhileTheLastForwardStopsMakesOneThatOutlivesTheStoppedEvent) {
  model_->startForPage(to("box"), 3000, 1);
  event(1, cv1::Forward::STATE_RUNNING, 3000);
  model_->releasePage(1);  // the page closes: its forward stops
  EXPECT_EQ(stops(), std::vector<std::uint64_t>{1});
  EXPECT_TRUE(model_->forwards()[0].stopping);
  model_->startForPage(to("box"), 3000, 2);  // the page opens again
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(starts().size(), 2u);
  event(1, cv1::Forward::STATE_STOPPED);
  ASSERT_EQ(ids(), std::vector<std::uint64_t>{2});
  EXPECT_EQ(model_->forward(2)->id, 2u);
  EXPECT_TRUE(model_->forwards()[0].startedForPages);
  // A second Stop while stopping asks nothing more.
  event(2, cv1::Forward::STATE_RUNNING, 3000);
  model_->stop(2);
  model_->stop(2);
  EXPECT_EQ(stops(), (std::vector<std::uint64_t>{1, 2}));
}

TEST_F(ForwardsModelTest, PagesShareAForwardAndOnlyAPagesForwardStopsWithItsLastPage) {
  // A forward started by hand serves a page and outlives it.
  model_->start(to("box"), 3000, 0, "node", std::nullopt);
  model_->startForPage(to("box"), 3000, 5);
  EXPECT_EQ(model_->forwards()[0].pages, std::set<std::uint64_t>{5});
  EXPECT_FALSE(model_->forwards()[0].startedForPages);
  model_->releasePage(5);
  EXPECT_TRUE(stops().empty());
  EXPECT_TRUE(model_->forwards()[0].pages.empty());

  // A forward opened for pages lasts until its last page goes.
  model_->startForPage(to("db"), 5432, 6);
  model_->startForPage(to("db"), 5432, 7);
  ASSERT_EQ(ids(), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_TRUE(model_->forwards()[1].startedForPages);
  EXPECT_EQ(starts().size(), 2u);
  model_->releasePage(6);
  EXPECT_TRUE(stops().empty());
  model_->releasePage(99);  // held by none
  EXPECT_TRUE(stops().empty());
  model_->releasePage(7);
  EXPECT_EQ(stops(), std::vector<std::uint64_t>{2});
}

TEST_F(ForwardsModelTest, ReleasingAPageVisitsEveryForwardThatHeldIt) {
  model_->startForPage(to("a"), 1, 4);
  model_->startForPage(to("b"), 2, 4);
  model_->releasePage(4);
  EXPECT_EQ(stops(), (std::vector<std::uint64_t>{2, 1}));
}

TEST_F(ForwardsModelTest, ConnectingStartsTheHostsSavedForwardsThatHaveNoLiveForward) {
  const auto box = addHost("", "box", 2222);
  const auto other = addHost("", "other");
  const auto web = addForward(box, 8080, true, 18080, "web");
  const auto db = addForward(box, 5432, true);
  addForward(box, 6379, false);
  addForward(other, 9000, true);

  model_->startWithConnection(to("box", 2222));
  ASSERT_EQ(starts().size(), 2u);
  EXPECT_EQ(starts()[0].remote_port(), 8080u);
  EXPECT_EQ(starts()[0].local_port(), 18080u);
  EXPECT_EQ(starts()[0].destination().port(), 2222u);
  EXPECT_FALSE(starts()[0].destination().keeper());
  EXPECT_EQ(model_->forwards()[0].process, "web");
  EXPECT_EQ(model_->forwards()[0].savedID, web.id);
  EXPECT_EQ(starts()[1].remote_port(), 5432u);

  // The web forward runs, the db forward failed: only the failed one starts again.
  event(1, cv1::Forward::STATE_RUNNING, 18080);
  event(2, cv1::Forward::STATE_FAILED, 0, "could not reach the host: refused");
  EXPECT_EQ(model_->running(web)->id, 1u);
  EXPECT_FALSE(model_->running(db)) << "never a failed forward";
  model_->startWithConnection(to("box", 2222));
  ASSERT_EQ(starts().size(), 3u);
  EXPECT_EQ(starts()[2].remote_port(), 5432u);
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1, 3}));

  model_->startWithConnection(to("nowhere"));  // no saved host
  EXPECT_EQ(starts().size(), 3u);
}

TEST_F(ForwardsModelTest, ASavedForwardWhoseHostLeftStartsNothing) {
  const auto box = addHost("", "box");
  const auto f = addForward(box, 8080);
  connect_.removeHost(box);
  model_->start(f);
  EXPECT_TRUE(starts().empty());
}

TEST_F(ForwardsModelTest, APagesForwardMayBeFailedWhereTheSavedForwardsIsNot) {
  model_->startForPage(to("box"), 3000, 3);
  event(1, cv1::Forward::STATE_FAILED, 0, "the core was not started");
  ASSERT_TRUE(model_->forward(3));
  EXPECT_EQ(model_->forward(3)->state, State::kFailed);
  EXPECT_FALSE(model_->forward(4));
}

TEST_F(ForwardsModelTest, OnChangeRunsOncePerChangeBeforeObservers) {
  std::vector<std::string> heard;
  model_->onChange = [&] { heard.push_back("change"); };
  auto watch = model_->subscribe([&] { heard.push_back("observer"); });
  model_->start(to("box"), 3000, 0, "", std::nullopt);
  EXPECT_EQ(heard, (std::vector<std::string>{"change", "observer"}));
  heard.clear();
  event(1, cv1::Forward::STATE_RUNNING, 3000);
  EXPECT_EQ(heard, (std::vector<std::string>{"change", "observer"}));
  heard.clear();
  // A page on a live forward is one change; on a new one, the forward, the
  // mark of a page's forward and the page are three.
  model_->startForPage(to("box"), 3000, 1);
  EXPECT_EQ(heard.size(), 2u);
  heard.clear();
  model_->startForPage(to("db"), 5432, 2);
  EXPECT_EQ(heard.size(), 6u);
  EXPECT_EQ(model_->runningCount(), 1);
}

TEST_F(ForwardsModelTest, EventsAfterTheModelIsGoneAreDropped) {
  model_->start(to("box"), 3000, 0, "", std::nullopt);
  model_.reset();
  event(1, cv1::Forward::STATE_RUNNING, 3000);  // must not reach the freed model
  SUCCEED();
}

}  // namespace
}  // namespace norvo::forwards
