// Whether the user is here, on a test clock: locks and sleeps tell false at
// once and true only after input; idleness counts only with a limit and an
// idle source; tell runs only on a change.
#include "platform/user_presence.h"

#include <gtest/gtest.h>

namespace norvo::platform {
namespace {

using namespace std::chrono_literals;
using Reason = UserPresence::Reason;

// Runs UserPresence on the manual queue's clock, with `told_` recording each call of tell in
// order. The idle source is computed from `lastInput_`, so a test simulates the user by calling
// input() and passes time with advance().
class Presence : public ::testing::Test {
 protected:
  Presence() {
    UserPresence::Sources sources;
    sources.tell = [this](bool here) { told_.push_back(here); };
    sources.idle = [this]() -> std::optional<double> {
      if (!hasIdle_) return std::nullopt;
      return std::chrono::duration<double>(now() - lastInput_).count();
    };
    sources.idleLimit = [this]() -> std::optional<double> { return limit_; };
    sources.now = [this] { return now(); };
    presence_ = std::make_unique<UserPresence>(queue_, std::move(sources));
  }
  // Wall time derived from the queue, so timers and timestamps move together. The 1000 hours are a
  // fixed offset and cancel out in differences.
  UserPresence::Clock::time_point now() const {
    return UserPresence::Clock::time_point(std::chrono::duration_cast<UserPresence::Clock::duration>(queue_->now())) +
           1000h;
  }
  void input() { lastInput_ = now(); }

  // Must be declared before `lastInput_`, whose initializer calls now() and so reads the queue.
  std::shared_ptr<ManualMainQueue> queue_ = std::make_shared<ManualMainQueue>();
  std::vector<bool> told_;
  bool hasIdle_ = true;
  std::optional<double> limit_ = 15 * 60.0;
  UserPresence::Clock::time_point lastInput_ = now();
  std::unique_ptr<UserPresence> presence_;
};

TEST_F(Presence, ALockTellsAtOnceAndTheUnlockWaitsForInput) {
  presence_->start();
  EXPECT_EQ(told_, std::vector<bool>{true});
  queue_->advance(5s);
  presence_->begin(Reason::kLocked);
  EXPECT_EQ(told_, (std::vector<bool>{true, false}));
  queue_->advance(10s);
  presence_->end(Reason::kLocked);
  // The lock began at 5 s and the last input was at 0 s, so the checks up to 25 s find nothing
  // newer than the lock. Input at 25 s is then seen by the tick at 27 s.
  queue_->advance(10s);
  EXPECT_EQ(told_.size(), 2u) << "no input yet";
  EXPECT_EQ(presence_->away(), std::set<Reason>{Reason::kIdle});
  input();
  queue_->advance(2s);
  EXPECT_EQ(told_, (std::vector<bool>{true, false, true})) << "within one 2-second check";
  EXPECT_TRUE(presence_->isHere());
}

TEST_F(Presence, IdlenessPastTheLimitMakesTheUserAwayFromTheLastInput) {
  presence_->start();
  queue_->advance(60s);
  input();
  const auto last = now();
  // Input came at 60 s, so the 30-second tick at 960 s sees exactly 900 idle seconds. Reaching the
  // limit is enough, and the absence is dated back to 60 s.
  queue_->advance(15min);
  EXPECT_EQ(told_, (std::vector<bool>{true, false}));
  EXPECT_EQ(presence_->awaySince(), last);
  queue_->advance(5s);
  input();
  queue_->advance(2s);
  EXPECT_EQ(told_, (std::vector<bool>{true, false, true}));
  EXPECT_FALSE(presence_->awaySince());
}

// Variant 0 has an idle source but no limit; variant 1 has a limit of 60 seconds but no source.
// After the unlock, variant 0 still waits for input, while variant 1 comes back at the next tick.
// The second start also clears the kIdle that variant 0 left behind.
TEST_F(Presence, NoLimitOrNoIdleSourceMeansIdlenessNeverCounts) {
  for (int variant = 0; variant < 2; ++variant) {
    told_.clear();
    if (variant == 0) limit_ = std::nullopt;
    else hasIdle_ = false, limit_ = 60.0;
    presence_->start();
    queue_->advance(2h);
    EXPECT_EQ(told_, std::vector<bool>{true}) << variant;
    presence_->begin(Reason::kLocked);
    EXPECT_EQ(told_, (std::vector<bool>{true, false})) << "the lock still does, " << variant;
    presence_->end(Reason::kLocked);
    queue_->advance(2s);
    if (variant == 1) {
      EXPECT_EQ(told_.back(), true) << "without an idle source the unlock is all there is";
    }
    presence_->stop();
  }
}

TEST_F(Presence, OtherReasonsKeepTheUserAwayWhateverTheInput) {
  presence_->start();
  presence_->begin(Reason::kLocked);
  presence_->begin(Reason::kScreenSaver);
  presence_->end(Reason::kLocked);
  input();
  queue_->advance(10s);
  EXPECT_EQ(told_, (std::vector<bool>{true, false})) << "the screen saver still runs";
  presence_->end(Reason::kScreenSaver);
  // A later begin moves `awaySince` forward, here to 10 s, so the input made at 0 s cannot count
  // as a return. Nothing is told again, since the user was away already.
  presence_->begin(Reason::kDisplaySleep);
  presence_->end(Reason::kDisplaySleep);
  queue_->advance(10s);
  EXPECT_EQ(told_.size(), 2u) << "displays woke without input";
  input();
  queue_->advance(2s);
  EXPECT_EQ(told_, (std::vector<bool>{true, false, true}));
}

TEST_F(Presence, StopKeepsTheStateAndEndsTheChecks) {
  presence_->start();
  presence_->begin(Reason::kSleep);
  // Unlocking and input would bring the user back at the next tick, but stop dropped the token, so
  // an hour passes without a check.
  presence_->stop();
  presence_->end(Reason::kSleep);
  input();
  queue_->advance(1h);
  EXPECT_FALSE(presence_->isHere());
  EXPECT_EQ(told_, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace norvo::platform
