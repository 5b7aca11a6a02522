#include "base/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace norvo::base {
namespace {

using namespace std::chrono_literals;

TEST(Timer, FiresOnceInDeadlineOrder) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> order;
  auto record = [&](int n) {
    return [&, n] {
      std::lock_guard lock(mu);
      order.push_back(n);
      cv.notify_all();
    };
  };
  // Far apart, so a slow machine setting the second timer cannot reorder them.
  Timer late(500ms, record(2));
  Timer early(0ms, record(1));
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  lock.unlock();
  EXPECT_FALSE(early.stop());
}

TEST(Timer, StopBeforeFiringPreventsIt) {
  std::atomic<bool> fired = false;
  Timer t(1h, [&] { fired = true; });
  EXPECT_TRUE(t.pending());
  EXPECT_TRUE(t.stop());
  EXPECT_FALSE(t.pending());
  EXPECT_FALSE(fired);
}

TEST(Timer, StopWaitsForARunningCallback) {
  std::atomic<bool> entered = false, finished = false;
  Timer t(0ms, [&] {
    entered = true;
    std::this_thread::sleep_for(20ms);
    finished = true;
  });
  while (!entered) std::this_thread::yield();
  t.stop();
  EXPECT_TRUE(finished);
}

// The timer thread sleeps until the earliest deadline; stopping that very
// timer and waking the thread must not leave it reading the removed entry
// (a use-after-free that the sanitizer build reports).
TEST(Timer, StoppingTheTimerBeingWaitedOnIsSafe) {
  for (int i = 0; i < 20; ++i) {
    Timer waitedOn(1h, [] {});
    std::mutex mu;
    std::condition_variable cv;
    bool fired = false;
    Timer first(0ms, [&] {
      std::lock_guard lock(mu);
      fired = true;
      cv.notify_all();
    });
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return fired; }));
    }
    EXPECT_TRUE(waitedOn.stop());
    std::atomic<bool> woke = false;
    Timer wake(0ms, [&] { woke = true; });
    while (!woke) std::this_thread::yield();
  }
}


// A callback that holds the last reference to an object owning a timer:
// letting go of it stops that timer on the timer thread, after the
// callback, and when a timer is stopped before it fired.
TEST(Timer, ACallbacksHoldOnATimersOwnerIsLetGoOfSafely) {
  struct Owner {
    Timer inner{1h, [] {}};
  };
  std::atomic<bool> ran = false;
  {
    auto owner = std::make_shared<Owner>();
    Timer t(0ms, [owner = std::move(owner), &ran] { ran = true; });
    while (!ran) std::this_thread::yield();
    // Once the callback's hold is gone, the thread takes new timers again.
    std::atomic<bool> next = false;
    Timer after(0ms, [&] { next = true; });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!next && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(next) << "the timer thread hung letting go of the callback";
  }
  auto owner = std::make_shared<Owner>();
  Timer unfired(1h, [owner = std::move(owner)] {});
  EXPECT_TRUE(unfired.stop());
}

}  // namespace
}  // namespace norvo::base
