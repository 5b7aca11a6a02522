// Long random workloads: a reader that applies every frame keeps a copy
// identical to the emulator's screen and history.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "engine/termhost/frame.h"
#include "engine/termhost/testing/frames.h"
#include "engine/termhost/pacer.h"

namespace norvo::termhost {
namespace {

using namespace std::chrono_literals;
using testutil::ManualClock;
using testutil::ReferenceApplier;
using testutil::Workload;
using terminal::v1::TerminalFrame;

// A clock that moves on by 1.5 ms with every reading, so that command
// durations are not whole milliseconds.
term::Options options(std::int64_t cols, std::int64_t rows, std::int64_t historyLimit) {
  term::Options o;
  o.columns = cols;
  o.rows = rows;
  o.historyLimit = historyLimit;
  o.now = [t = term::Time{} + std::chrono::hours(24 * 365 * 50)]() mutable {
    t += std::chrono::microseconds(1500);
    return t;
  };
  return o;
}

// The frame as the app receives it: decoded, which also proves every text
// in it is valid UTF-8.
TerminalFrame overTheWire(const EncodedFrame& f) {
  TerminalFrame back;
  EXPECT_TRUE(back.ParseFromArray(f.bytes().data(), static_cast<int>(f.bytes().size())));
  return back;
}

// One terminal followed by a reader, with the pacer's part (sequence numbers
// and start-overs) done by hand.
class Follower {
 public:
  explicit Follower(term::Terminal& emu) : emu_(emu) {}

  ::testing::AssertionResult frame(bool deep) {
    BuiltFrame built = buildFrame(emu_, sync_);
    more_ = built.more;
    if (built.frame) {
      built.frame->stamp(0, ++sync_.seq);
      if (auto applied = app_.apply(overTheWire(*built.frame)); !applied) return applied;
    }
    return app_.matches(emu_, !built.more, deep);
  }

  // Frames until no older history is due.
  ::testing::AssertionResult drain() {
    do {
      if (auto r = frame(true); !r) return r;
    } while (more_);
    return ::testing::AssertionSuccess();
  }

  void startOver() { sync_ = Sync{}; }
  const ReferenceApplier& app() const { return app_; }

 private:
  term::Terminal& emu_;
  Sync sync_;
  ReferenceApplier app_;
  bool more_ = false;
};

struct WorkloadConfig {
  std::int64_t cols, rows, historyLimit;
  std::uint64_t seed;
  int steps;
};

class RandomWorkload : public ::testing::TestWithParam<WorkloadConfig> {};

TEST_P(RandomWorkload, KeepsAnExactCopy) {
  const WorkloadConfig& c = GetParam();
  term::Terminal emu(options(c.cols, c.rows, c.historyLimit));
  Workload work(emu, c.seed);
  Follower follower(emu);
  std::deque<std::string> recent;  // the last ops, to tell what broke
  auto trace = [&] {
    std::string s;
    for (const std::string& op : recent) s += op + ", ";
    return s;
  };
  for (int step = 0; step < c.steps; ++step) {
    recent.push_back(work.step());
    if (recent.size() > 12) recent.pop_front();
    if (work.chance(1)) {
      follower.startOver();
      recent.push_back("(start over)");
    }
    if (!work.chance(30)) continue;
    const bool deep = follower.app().frames % 40 == 0;
    ASSERT_TRUE(follower.frame(deep)) << "step " << step << " after " << trace();
  }
  ASSERT_TRUE(follower.drain()) << "at the end, after " << trace();
}

INSTANTIATE_TEST_SUITE_P(FrameConsistency, RandomWorkload,
                         ::testing::Values(WorkloadConfig{80, 24, 0, 1, 4000},    // the default history limit
                                           WorkloadConfig{40, 10, 50, 2, 4000},   // a small history that keeps evicting
                                           WorkloadConfig{120, 30, -1, 3, 3000},  // no history at all
                                           WorkloadConfig{20, 5, 300, 4, 4000},   //
                                           WorkloadConfig{200, 50, 2000, 5, 2000}),
                         [](const ::testing::TestParamInfo<WorkloadConfig>& info) {
                           const WorkloadConfig& c = info.param;
                           return std::to_string(c.cols) + "x" + std::to_string(c.rows) + "History" +
                                  (c.historyLimit < 0 ? std::string("None") : c.historyLimit == 0 ? std::string("Default") : std::to_string(c.historyLimit));
                         });

// History arrives in chunks while output keeps scrolling and the emulator
// keeps dropping its oldest lines.
TEST(FrameConsistency, StartOverChunksRaceWithScrollingAndEviction) {
  term::Terminal emu(options(30, 8, 1500));
  Workload work(emu, 9);
  for (int i = 0; i < 3000; ++i) work.out("line " + std::to_string(i) + "\r\n");
  Follower follower(emu);
  ASSERT_TRUE(follower.frame(true));
  for (int round = 0; round < 6; ++round) {
    for (int i = 0; i < 400; ++i) work.out("more " + std::to_string(round) + " " + std::to_string(i) + "\r\n");
    ASSERT_TRUE(follower.frame(true)) << "round " << round;
  }
  ASSERT_TRUE(follower.drain());
  EXPECT_EQ(follower.app().history.size(), 1500u);
}

// A host terminal as the pacer sees it, over a bare emulator.
class EmulatorTerminal final : public PacedTerminal {
 public:
  explicit EmulatorTerminal(term::Terminal& emu) : emu_(emu) {}
  bool syncHeld() override { return emu_.syncOutput(); }
  BuiltFrame frame(Sync& sync) override { return buildFrame(emu_, sync); }

 private:
  term::Terminal& emu_;
};

// The same through the pacer: output every millisecond or so, an app that
// acknowledges late, start-overs at random. Every frame the app receives
// applies, and once the output stops the copy is exact.
TEST(FrameConsistency, ThroughThePacer) {
  term::Terminal emu(options(60, 16, 800));
  Workload work(emu, 11);
  auto clock = std::make_shared<ManualClock>();
  ReferenceApplier app;
  std::deque<EncodedFrame> inbox;
  Pacer pacer(std::make_shared<EmulatorTerminal>(emu), 3, [&](EncodedFrame f) { inbox.push_back(std::move(f)); },
              clock);
  auto readInbox = [&] {
    while (!inbox.empty()) {
      TerminalFrame f = overTheWire(inbox.front());
      inbox.pop_front();
      ASSERT_TRUE(app.apply(f)) << "frame " << f.seq();
      pacer.ack(f.seq());
    }
  };
  for (int step = 0; step < 5000; ++step) {
    work.step();
    pacer.changed();
    clock->advance(std::chrono::milliseconds(work.pickIn(0, 3)));
    if (work.chance(40)) readInbox();
    if (work.chance(1)) {
      inbox.clear();  // the app dropped what it had and asks again
      pacer.startOver();
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
  for (int i = 0; i < 200; ++i) {
    clock->advance(20ms);
    readInbox();
  }
  EXPECT_TRUE(app.matches(emu, true));
  EXPECT_GT(app.frames, 100u);
}

}  // namespace
}  // namespace norvo::termhost
