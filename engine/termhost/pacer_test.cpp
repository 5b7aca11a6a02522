#include "engine/termhost/pacer.h"

#include "engine/termhost/testing/frames.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace norvo::termhost {
namespace {

using namespace std::chrono_literals;
using terminal::v1::TerminalFrame;
using TimePoint = base::Clock::time_point;
using testutil::ManualClock;

// A terminal whose content is one number the test bumps. Its frames carry
// that number in `bells`; a start-over also sends `historyChunks` chunks of
// older history, one per frame, with the more flag set while any remain.
class FakeTerminal final : public PacedTerminal {
 public:
  bool syncHeld() override { return held; }

  BuiltFrame frame(Sync& sync) override {
    ++builds;
    TerminalFrame f;
    bool changed = false;
    if (!sync.started) {
      sync.started = true;
      f.set_start_over(true);
      sent = -1;
      chunksLeft = historyChunks;
      changed = true;
    }
    if (chunksLeft > 0) {
      --chunksLeft;
      f.add_history_prepend();
      changed = true;
    }
    if (content != sent) {
      sent = content;
      changed = true;
    }
    f.set_bells(static_cast<std::uint32_t>(content));
    BuiltFrame built;
    built.more = chunksLeft > 0;
    built.flood = flood;
    if (changed) built.frame = EncodedFrame::of(f);
    return built;
  }

  int content = 0;
  int historyChunks = 0;
  bool held = false;
  // The frames built scroll a whole screen.
  bool flood = false;
  int builds = 0;

 private:
  int sent = -1;
  int chunksLeft = 0;
};

struct Sent {
  TimePoint at;
  TerminalFrame frame;
};

class PacerTest : public ::testing::Test {
 protected:
  void start() {
    pacer = std::make_unique<Pacer>(
        terminal, 7, [this](EncodedFrame f) { sent.push_back({clock->now(), f.decode()}); }, clock);
  }
  // Output reaches the terminal.
  void output() {
    ++terminal->content;
    pacer->changed();
  }
  void ackAll() {
    if (!sent.empty()) pacer->ack(sent.back().frame.seq());
  }
  std::uint64_t lastSeq() const { return sent.empty() ? 0 : sent.back().frame.seq(); }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<FakeTerminal> terminal = std::make_shared<FakeTerminal>();
  std::vector<Sent> sent;
  std::unique_ptr<Pacer> pacer;
};

TEST_F(PacerTest, FirstFrameIsAStartOverSentAtOnce) {
  start();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].frame.start_over());
  EXPECT_EQ(sent[0].frame.seq(), 1u);
  EXPECT_EQ(sent[0].frame.terminal_id(), 7u);
  EXPECT_EQ(sent[0].at, TimePoint{});
}

TEST_F(PacerTest, OutputEveryMillisecondGivesFramesSixteenMillisecondsApart) {
  start();
  for (int ms = 0; ms < 200; ++ms) {
    output();
    clock->advance(1ms);
    ackAll();
  }
  ASSERT_GE(sent.size(), 12u);
  for (std::size_t i = 1; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].at - sent[i - 1].at, kFrameInterval) << "frame " << i;
    EXPECT_EQ(sent[i].frame.seq(), i + 1);
    EXPECT_FALSE(sent[i].frame.start_over());
  }
  // Each frame holds everything written before it went out: the changes that
  // arrived while it waited were folded in, not queued behind it.
  for (const Sent& s : sent) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(s.at.time_since_epoch()).count();
    EXPECT_EQ(s.frame.bells(), static_cast<std::uint32_t>(ms));
  }
  // Once the output stops, the last change still goes out and then all is quiet.
  clock->advance(1s);
  ackAll();
  EXPECT_EQ(sent.back().frame.bells(), 200u);
  std::size_t frames = sent.size();
  clock->advance(1s);
  EXPECT_EQ(sent.size(), frames);
  EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST_F(PacerTest, AChangeThatBuildsNothingSendsNothing) {
  start();
  clock->advance(1s);
  pacer->changed();
  EXPECT_EQ(terminal->builds, 2);
  EXPECT_EQ(sent.size(), 1u);
  clock->advance(1s);
  EXPECT_EQ(terminal->builds, 2);  // the empty build cleared `dirty`
}

TEST_F(PacerTest, AtMostTwoFramesWaitForAcknowledgement) {
  start();
  clock->advance(20ms);
  output();
  ASSERT_EQ(lastSeq(), 2u);
  output();
  clock->advance(1s);
  EXPECT_EQ(lastSeq(), 2u) << "frames 1 and 2 are unacknowledged";

  for (std::uint64_t bad : {0u, 3u, 5u}) pacer->ack(bad);  // not yet sent or nothing
  EXPECT_EQ(lastSeq(), 2u);

  pacer->ack(1);
  ASSERT_EQ(lastSeq(), 3u);
  EXPECT_EQ(sent.back().frame.bells(), 2u);

  // Frame 3 is out and frame 2 unacknowledged; an ack of 5 must not count.
  clock->advance(20ms);
  pacer->ack(5);
  output();
  EXPECT_EQ(lastSeq(), 3u);
  pacer->ack(1);  // old: ignored as well
  EXPECT_EQ(lastSeq(), 3u);
  pacer->ack(3);
  EXPECT_EQ(lastSeq(), 4u);
}

TEST_F(PacerTest, AnAckSoonAfterAFrameWaitsForTheInterval) {
  start();
  clock->advance(20ms);
  output();
  TimePoint second = sent.back().at;
  output();
  clock->advance(5ms);
  pacer->ack(1);
  EXPECT_EQ(lastSeq(), 2u);
  clock->advance(11ms);
  ASSERT_EQ(lastSeq(), 3u);
  EXPECT_EQ(sent.back().at - second, kFrameInterval);
}

// Frames of output that scrolls a screen at a time are spaced further, and
// the usual pace comes back with the first frame that is no flood.
TEST_F(PacerTest, AFloodSpacesFramesFurther) {
  start();
  terminal->flood = true;
  for (int ms = 0; ms < 200; ++ms) {
    output();
    clock->advance(1ms);
    ackAll();
  }
  terminal->flood = false;
  for (int ms = 0; ms < 100; ++ms) {
    output();
    clock->advance(1ms);
    ackAll();
  }
  std::vector<base::Clock::duration> gaps;
  for (std::size_t i = 1; i < sent.size(); ++i) gaps.push_back(sent[i].at - sent[i - 1].at);
  ASSERT_GE(gaps.size(), 8u);
  // The start-over was built before the flood began: the first gap is the usual one.
  EXPECT_EQ(gaps[0], kFrameInterval);
  std::size_t i = 1;
  for (; i < gaps.size() && sent[i].at < TimePoint{} + 200ms; ++i) EXPECT_EQ(gaps[i], kFloodInterval) << "gap " << i;
  // The frame built after the flood ended is the first that is no flood.
  ASSERT_LT(i + 1, gaps.size());
  for (++i; i < gaps.size(); ++i) EXPECT_EQ(gaps[i], kFrameInterval) << "gap " << i;
}

TEST_F(PacerTest, StartOverRestartsTheSequence) {
  start();
  while (lastSeq() < 40) {
    clock->advance(16ms);
    ackAll();
    output();
  }
  ASSERT_EQ(lastSeq(), 40u);
  pacer->startOver();
  clock->advance(16ms);
  ASSERT_EQ(sent.size(), 41u);
  EXPECT_TRUE(sent.back().frame.start_over());
  EXPECT_EQ(sent.back().frame.seq(), 1u);

  pacer->ack(40);  // a late ack from before the start-over
  clock->advance(16ms);
  output();
  ASSERT_EQ(lastSeq(), 2u);
  clock->advance(16ms);
  output();
  EXPECT_EQ(lastSeq(), 2u) << "the late ack must not have acknowledged frame 1";
  pacer->ack(1);
  EXPECT_EQ(lastSeq(), 3u);
}

TEST_F(PacerTest, SynchronizedOutputHoldsTheFirstFlushUpTo150Milliseconds) {
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> holdEnds;
  };
  for (const Case& c : {Case{"hold ends early", 50ms}, Case{"hold lasts on", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    clock = std::make_shared<ManualClock>();
    terminal = std::make_shared<FakeTerminal>();
    sent.clear();
    terminal->held = true;
    start();
    EXPECT_TRUE(sent.empty());
    for (int ms = 1; ms <= 300; ++ms) {
      clock->advance(1ms);
      if (c.holdEnds && ms == c.holdEnds->count()) terminal->held = false;
      output();
      ackAll();
    }
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0].at - TimePoint{}, kSyncHold);
    EXPECT_TRUE(sent[0].frame.start_over());
    // After the hold, frames follow at the normal pace, held or not.
    for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i].at - sent[i - 1].at, kFrameInterval);
    pacer.reset();
  }
}

TEST_F(PacerTest, AHoldThatEndsAndStartsAgainIsWaitedForAgain) {
  terminal->held = true;
  start();
  clock->advance(kSyncHold);
  ASSERT_EQ(sent.size(), 1u);
  ackAll();
  terminal->held = false;
  clock->advance(20ms);
  output();  // seen as not held: the hold is over
  ASSERT_EQ(sent.size(), 2u);
  ackAll();
  terminal->held = true;
  clock->advance(20ms);
  TimePoint start = clock->now();
  output();
  EXPECT_EQ(sent.size(), 2u);
  clock->advance(kSyncHold);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent.back().at - start, kSyncHold);
}

TEST_F(PacerTest, NothingIsSentAfterStop) {
  start();
  output();  // within the interval: a timer is now pending
  ASSERT_EQ(clock->pendingTimers(), 1u);
  pacer->stop();
  EXPECT_EQ(clock->pendingTimers(), 0u);
  clock->advance(1s);
  output();
  pacer->ack(1);
  pacer->startOver();
  clock->advance(1s);
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(PacerTest, StartOverHistoryGoesOutOneChunkPerFlush) {
  terminal->historyChunks = 6;
  start();
  ASSERT_EQ(sent.size(), 1u);
  // Nothing flushes by itself; a change sends the next chunk, and with two
  // frames unacknowledged the chunks stop.
  clock->advance(1s);
  EXPECT_EQ(sent.size(), 1u);
  pacer->changed();
  EXPECT_EQ(sent.size(), 2u);
  clock->advance(1s);
  pacer->changed();
  EXPECT_EQ(sent.size(), 2u);
  // Each acknowledgement lets one more chunk go, with no output at all.
  for (int i = 0; i < 10; ++i) {
    ackAll();
    clock->advance(16ms);
  }
  ASSERT_EQ(sent.size(), 6u);
  for (const Sent& s : sent) EXPECT_EQ(s.frame.history_prepend_size(), 1);
  EXPECT_EQ(terminal->builds, 6) << "no flushes once the last chunk cleared the more flag";
}

// The system clock and timer thread, end to end: a change right after a
// frame is sent by the timer, and stopping waits out nothing.
TEST(PacerSystemClock, TimerSendsTheFoldedChange) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<TerminalFrame> sent;
  auto terminal = std::make_shared<FakeTerminal>();
  Pacer pacer(terminal, 1, [&](EncodedFrame f) {
    std::lock_guard lock(mu);
    sent.push_back(f.decode());
    cv.notify_all();
  });
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(sent.size(), 1u);
  }
  terminal->content = 5;  // the pacer reads it under its lock, on the timer thread
  pacer.changed();
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return sent.size() == 2; }));
  EXPECT_EQ(sent[1].bells(), 5u);
  EXPECT_EQ(sent[1].seq(), 2u);
}

}  // namespace
}  // namespace norvo::termhost
