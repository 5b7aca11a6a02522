// The session with the real core, keepers and bash in a home of the test's
// own: start, kept shells, a local shell's frames, a gap and its whole
// screen, the close, and a session released with messages still queued.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "corebridge/testing/local_core.h"
#include "platform/defaults.h"
#include "session/terminal_session.h"
#include "session/testing/local_bash.h"
#include "session/testing/recording_link.h"
#include "session/testing/screen_text.h"
#include "session/testing/session_fixture.h"
#include "triggers/trigger.h"

namespace norvo::session {
namespace {

using namespace std::chrono_literals;
using Level = platform::SystemLogLevel;
using session::testing::screenText;

class SessionIntegration : public corebridge::testing::LocalCoreTest {
 protected:
  void SetUp() override {
    LocalCoreTest::SetUp();
    previousSink_ = platform::setSystemLogSink([this](Level level, std::string_view, std::string_view category,
                                                      std::string_view text) {
      std::lock_guard lock(mu_);
      if (category == kLogCategory && level == Level::error && text.starts_with("terminal ")) errors_.emplace_back(text);
    });
  }
  void TearDown() override {
    if (session_) session_->stop();
    session_.reset();
    platform::setSystemLogSink(std::move(previousSink_));
    LocalCoreTest::TearDown();
  }

  std::shared_ptr<TerminalSession> makeSession() {
    TerminalSession::Options options;
    options.queue = queue_;
    options.defaults = defaults_;
    options.bundle = AppBundle{"0.1.0", "1", {corebridge::testing::kKeeperProgram}};
    options.makeLink = [this](CoreLink::Handler handler) {
      // In front of the dispatcher: counts what arrives and may shift one
      // frame's sequence number, as a frame lost on the way would.
      auto filtered = [this, handler](corebridge::Received received) {
        cv1::CoreToApp m = *received;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> frame;
        if (m.has_frame()) {
          if (std::uint64_t shift = shiftNextFrame_.exchange(0); shift != 0) {
            shiftedSeq_ = m.frame().seq() + shift;
            m.mutable_frame()->set_seq(shiftedSeq_);
          }
          frame = {m.frame().terminal_id(), m.frame().seq()};
        }
        const bool ready = m.has_ready();
        handler(std::move(m));
        // Noted once queued, so everything noted has reached the queue.
        std::lock_guard lock(mu_);
        if (frame) framesIn_[frame->first].push_back(frame->second);
        if (ready) readyQueued_ = true;
        cv_.notify_all();
      };
      return std::make_unique<testing::TapLink>(bridgeLink(filtered), sent_);
    };
    return TerminalSession::make(std::move(options));
  }

  bool runUntil(const std::function<bool()>& done) { return queue_->runUntil(done, 60s); }

  std::shared_ptr<TerminalHandle> openShell() { return testing::openBash(*session_); }
  void type(std::uint64_t id, const std::string& text) {
    cv1::AppToCore m;
    m.mutable_input()->set_terminal_id(id);
    m.mutable_input()->set_text(text);
    session_->send(m);
  }
  // The sequence numbers a terminal's acknowledgements carried, in order.
  std::vector<std::uint64_t> acks(std::uint64_t id) const {
    std::vector<std::uint64_t> out;
    for (const auto& m : sent_->of(cv1::AppToCore::kAck))
      if (m.ack().terminal_id() == id) out.push_back(m.ack().seq());
    return out;
  }
  // The sequence numbers of a terminal's frames that reached the session, in order.
  std::vector<std::uint64_t> framesIn(std::uint64_t id) {
    std::lock_guard lock(mu_);
    return framesIn_[id];
  }

  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<platform::MemoryDefaults> defaults_ =
      std::make_shared<platform::MemoryDefaults>(std::map<std::string, platform::Defaults::Value>{
          {"app.deviceName", std::string("test box")}, {"app.deviceID", std::string("DEV-1")}});
  std::shared_ptr<testing::Sent> sent_ = std::make_shared<testing::Sent>();
  std::shared_ptr<TerminalSession> session_;
  std::atomic<std::uint64_t> shiftNextFrame_{0};
  std::atomic<std::uint64_t> shiftedSeq_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  bool readyQueued_ = false;
  std::map<std::uint64_t, std::vector<std::uint64_t>> framesIn_;
  std::vector<std::string> errors_;
  platform::SystemLogSink previousSink_;
};

TEST_F(SessionIntegration, AShellRunsEveryFrameIsAcknowledgedOnceAndAGapBringsTheWholeScreen) {
  session_ = makeSession();
  std::optional<std::string> unavailable;
  session_->onReady = [&](const auto&, const std::string& text) { unavailable = text; };
  int opened = 0;
  session_->onOpened = [&](TerminalHandle&) { ++opened; };
  session_->start();
  ASSERT_TRUE(runUntil([&] { return unavailable.has_value(); }));
  EXPECT_EQ(*unavailable, "");
  EXPECT_FALSE(session_->thisMachine().empty());

  auto handle = openShell();
  const std::uint64_t id = handle->id();
  ASSERT_TRUE(runUntil([&] { return screenText(*handle).find("nv$") != std::string::npos; })) << screenText(*handle);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(handle->state(), TerminalHandle::State(TerminalHandle::Running{}));
  EXPECT_FALSE(handle->keeperID().empty());
  EXPECT_EQ(handle->keeperStartedByID(), "DEV-1");

  shiftNextFrame_ = 5;
  type(id, "echo sum-$((40+2))\r");
  ASSERT_TRUE(runUntil([&] { return screenText(*handle).find("sum-42") != std::string::npos; }))
      << screenText(*handle);
  auto startOvers = sent_->of(cv1::AppToCore::kStartOver);
  ASSERT_EQ(startOvers.size(), 1u);
  EXPECT_EQ(startOvers[0].start_over().terminal_id(), id);
  {
    std::lock_guard lock(mu_);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_TRUE(errors_[0].starts_with("terminal " + std::to_string(id) + ": terminal frame ")) << errors_[0];
  }
  // Every frame that reached the session was acknowledged once, in order,
  // but the one that did not fit.
  std::vector<std::uint64_t> expected = framesIn(id);
  queue_->runPending();
  const auto shifted = std::find(expected.begin(), expected.end(), shiftedSeq_.load());
  ASSERT_NE(shifted, expected.end());
  expected.erase(shifted);
  auto acked = acks(id);
  ASSERT_GE(acked.size(), expected.size());
  acked.resize(expected.size());  // frames may still be arriving
  EXPECT_EQ(acked, expected);

  cv1::AppToCore close;
  close.mutable_close()->set_terminal_id(id);
  session_->send(close);
  ASSERT_TRUE(runUntil([&] { return !session_->terminal(id); }));
  EXPECT_TRUE(handle->model().closed());
}

TEST_F(SessionIntegration, ReadyBringsTheShellsKeptHere) {
  session_ = makeSession();
  session_->start();
  auto handle = openShell();
  ASSERT_TRUE(runUntil([&] { return !handle->keeperID().empty(); }));
  const std::string keeper = handle->keeperID();
  session_->stop();  // the shell stays in its keeper
  session_.reset();

  session_ = makeSession();
  std::vector<tv1::KeptTerminal> kept;
  bool ready = false;
  session_->onReady = [&](const std::vector<tv1::KeptTerminal>& k, const std::string&) {
    kept = k;
    ready = true;
  };
  session_->start();
  ASSERT_TRUE(runUntil([&] { return ready; }));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].keeper_id(), keeper);
  EXPECT_FALSE(session_->thisMachine().empty());
}

TEST_F(SessionIntegration, AReleasedSessionDropsWhatWasQueuedForIt) {
  session_ = makeSession();
  bool told = false;
  session_->onReady = [&](const auto&, const auto&) { told = true; };
  session_->start();
  {
    std::unique_lock lock(mu_);
    ASSERT_TRUE(cv_.wait_for(lock, 30s, [&] { return readyQueued_; }));
  }
  EXPECT_GE(queue_->pending(), 1u);
  session_.reset();  // stops the core with it
  queue_->runPending();
  EXPECT_FALSE(told);
}

TEST_F(SessionIntegration, RequestsAfterTheStopAreAnsweredWithTheError) {
  session_ = makeSession();
  bool ready = false;
  session_->onReady = [&](const auto&, const auto&) { ready = true; };
  session_->start();
  ASSERT_TRUE(runUntil([&] { return ready; }));
  std::vector<std::string> answers;
  auto check = [&](std::string pattern) {
    session_->request(session_->patternRequests, [&](const cv1::PatternChecked& r) { answers.push_back(r.error()); },
                      [pattern](cv1::AppToCore& m, std::uint64_t id) {
                        m.mutable_check_pattern()->set_request_id(id);
                        m.mutable_check_pattern()->set_pattern(pattern);
                      });
  };
  check("a+");
  ASSERT_TRUE(runUntil([&] { return answers.size() == 1; }));
  EXPECT_EQ(answers[0], "") << "a valid pattern";
  session_->stop();
  check("b+");
  ASSERT_TRUE(runUntil([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers[1], "the core is not running");
}

// A started session whose Ready has been handled.
class LifeIntegration : public SessionIntegration {
 protected:
  void SetUp() override {
    SessionIntegration::SetUp();
    session_ = makeSession();
    bool ready = false;
    session_->onReady = [&](const auto&, const auto&) { ready = true; };
    session_->start();
    ASSERT_TRUE(runUntil([&] { return ready; }));
    session_->onReady = nullptr;
  }
  bool shows(const TerminalHandle& handle, const std::string& text) {
    return runUntil([&] { return screenText(handle).find(text) != std::string::npos; });
  }
  // The user's login shell with shell integration, as a new pane opens it.
  std::shared_ptr<TerminalHandle> openLoginShell() {
    const std::uint64_t id = session_->takeTerminalID();
    auto handle = session_->makeHandle(id, std::nullopt);
    session_->terminals()[id] = handle;
    cv1::AppToCore m = openLocal(id, {});
    m.mutable_open_local()->set_shell_integration(true);
    session_->send(m);
    return handle;
  }
};

TEST_F(LifeIntegration, ADetachedShellReopenedByAdoptionShowsItsScreenAgain) {
  auto first = openShell();
  ASSERT_TRUE(shows(*first, "nv$"));
  type(first->id(), "echo mark-$((6*7))\r");
  ASSERT_TRUE(shows(*first, "mark-42"));
  ASSERT_FALSE(first->keeperID().empty());
  session_->detach(*first);
  EXPECT_FALSE(session_->terminal(first->id()));
  auto again = session_->reopen(first, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->keeperID(), first->keeperID());
  EXPECT_TRUE(shows(*again, "mark-42")) << screenText(*again);
  EXPECT_EQ(again->state(), TerminalHandle::State(TerminalHandle::Running{}));
}

TEST_F(LifeIntegration, ExitsEndTheStateAndOnlyACleanOneFinishes) {
  std::vector<std::uint64_t> finished;
  session_->onFinished = [&](TerminalHandle& h) { finished.push_back(h.id()); };
  struct Case {
    std::string command;
    TerminalHandle::Exited exited;
    bool trouble;
  };
  const std::vector<Case> cases = {
      {"exit 0", {0, ""}, false}, {"exit 2", {2, ""}, false}, {"kill -KILL $$", {-1, "SIGKILL"}, true}};
  std::vector<std::uint64_t> clean;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto handle = openShell();
    ASSERT_TRUE(shows(*handle, "nv$"));
    type(handle->id(), "printf 'ti\\033]0;the title\\007'; cd /tmp; " + c.command + "\r");
    ASSERT_TRUE(runUntil([&] { return std::holds_alternative<TerminalHandle::Exited>(handle->state()); }));
    const auto& exited = std::get<TerminalHandle::Exited>(handle->state());
    EXPECT_EQ(exited.code, c.exited.code);
    EXPECT_EQ(exited.signal, c.exited.signal);
    EXPECT_EQ(handle->isInTrouble(), c.trouble);
    EXPECT_EQ(handle->title(), "the title");
    if (c.exited == TerminalHandle::Exited{0, ""}) clean.push_back(handle->id());
  }
  EXPECT_EQ(finished, clean);
}

TEST_F(LifeIntegration, CheckPatternGivesTheCoresVerdict) {
  std::vector<std::string> verdicts;
  session_->checkPattern("(", [&](const std::string& e) { verdicts.push_back(e); });
  session_->checkPattern("^build (ok|failed)$", [&](const std::string& e) { verdicts.push_back(e); });
  ASSERT_TRUE(runUntil([&] { return verdicts.size() == 2; }));
  EXPECT_FALSE(verdicts[0].empty());
  EXPECT_EQ(verdicts[1], "");
}

TEST_F(LifeIntegration, WaitingTextLeavesOnceWhenTheShellReportsItsFolder) {
  auto handle = openLoginShell();
  // A paste into a line editor with bracketed paste on is not run by a line
  // end, so only its arrival on the screen is looked for.
  session_->typeWhenReady("echo typed-$((1+1))", handle);
  ASSERT_TRUE(runUntil([&] { return !handle->directory().empty(); }));
  EXPECT_TRUE(session_->typeAhead().empty());
  ASSERT_TRUE(shows(*handle, "echo typed-$((1+1))"));
  auto writes = sent_->of(cv1::AppToCore::kWrite);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_TRUE(writes[0].write().paste());
  queue_->advance(3s);
  EXPECT_EQ(sent_->of(cv1::AppToCore::kWrite).size(), 1u) << "the step finds nothing left";
}

TEST_F(LifeIntegration, TheBuiltInTriggersFireOnRealOutput) {
  auto attention = std::make_shared<testing::RecordingAttention>();
  session_->attention = attention;
  auto handle = openShell();
  ASSERT_TRUE(shows(*handle, "nv$"));
  session_->setTriggers(triggers::TriggerBook::builtIns().active());
  auto fired = [&](const std::string& note) {
    return runUntil([&] { return std::ranges::count(attention->triggers, note) > 0; });
  };
  type(handle->id(), "python3 -c 'raise SystemExit(1/0)'\r");
  EXPECT_TRUE(fired("Python traceback: Traceback (most recent call last):")) << screenText(*handle);
  type(handle->id(), "echo Kil''led\r");
  EXPECT_TRUE(fired("Killed: Killed")) << screenText(*handle);
  type(handle->id(), "sh -c 'kill -SEGV $$'\r");
  EXPECT_TRUE(runUntil([&] {
    return std::ranges::any_of(attention->triggers, [](const std::string& t) { return t.starts_with("Segmentation fault: "); });
  })) << screenText(*handle);

  // An empty list turns them off: the same output fires nothing more.
  session_->setTriggers({});
  const std::size_t before = attention->triggers.size();
  type(handle->id(), "echo Kil''led; echo after-$((2+2))\r");
  ASSERT_TRUE(shows(*handle, "after-4"));
  EXPECT_EQ(attention->triggers.size(), before);
}

TEST_F(LifeIntegration, ACommandTypedWithTheKoreanInputIsOfferedInLatinKeys) {
  auto handle = openLoginShell();
  ASSERT_TRUE(runUntil([&] { return !handle->directory().empty(); }));
  std::vector<std::int32_t> codes;
  session_->onCommandFinished = [&](const tv1::TerminalCommandFinished& c, TerminalHandle&) {
    codes.push_back(c.has_exit_code() ? c.exit_code() : 0);
  };
  type(handle->id(), "햣\r");
  ASSERT_TRUE(runUntil([&] { return handle->typedInKorean().has_value(); })) << screenText(*handle);
  EXPECT_EQ(handle->typedInKorean(), (TypedInKorean{"햣", "git"}));
  EXPECT_EQ(codes, std::vector<std::int32_t>{127});
  type(handle->id(), "true\r");
  ASSERT_TRUE(runUntil([&] { return codes.size() == 2; }));
  EXPECT_EQ(handle->typedInKorean(), std::nullopt);
}

}  // namespace
}  // namespace norvo::session
