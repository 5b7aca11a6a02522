/*
 * Follows a context's done state to the places it must reach: blocked waiters, child contexts and
 * onDone callbacks. Each test builds its contexts from background(), which is never done, so an
 * end comes from the test's own cancel or timeout.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace norvo::base {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelFromAnotherThreadWakesWaiters) {
  Context ctx = Context::withCancel(Context::background());
  std::atomic<int> woken = 0;
  std::vector<std::jthread> waiters;
  for (int i = 0; i < 4; ++i) waiters.emplace_back([&] { ctx.wait(); ++woken; });
  std::jthread canceller([&] { ctx.cancel(); });
  // Clearing the vector joins the threads, so the count is final before it is read; a waiter that
  // was never woken would hang here.
  waiters.clear();
  EXPECT_EQ(woken, 4);
  ASSERT_TRUE(ctx.err().has_value());
  EXPECT_EQ(ctx.err()->text(), kContextCanceled);
}

TEST(Context, ChildrenFollowTheirParentButNotTheOtherWay) {
  Context parent = Context::withCancel(Context::background());
  Context child = Context::withCancel(parent);
  // An hour cannot pass during the test, so only the cancel of child can end this one.
  Context grandchild = Context::withTimeout(child, 1h);
  child.cancel();
  EXPECT_FALSE(parent.done());
  EXPECT_TRUE(grandchild.done());

  Context other = Context::withCancel(parent);
  parent.cancel();
  EXPECT_TRUE(other.done());
  // A child made from a parent that is already done is done at once with the parent's reason.
  Context late = Context::withCancel(Context::withTimeout(Context::background(), 0s));
  ASSERT_TRUE(late.done());
  EXPECT_EQ(late.err()->text(), kDeadlineExceeded);
}

TEST(Context, DeadlinePassesAndTheEarlierDeadlineWins) {
  Context outer = Context::withTimeout(Context::background(), 20ms);
  Context inner = Context::withTimeout(outer, 1h);
  EXPECT_EQ(inner.deadline(), outer.deadline());
  EXPECT_TRUE(inner.waitFor(10s));
  EXPECT_EQ(inner.err()->text(), kDeadlineExceeded);
  EXPECT_FALSE(Context::background().waitFor(1ms));
}

TEST(Context, SubscriptionsRunOnceAndNotAfterReset) {
  Context ctx = Context::withCancel(Context::background());
  int calls = 0, dropped = 0;
  auto kept = ctx.onDone([&] { ++calls; });
  auto sub = ctx.onDone([&] { ++dropped; });
  sub.reset();
  ctx.cancel();
  ctx.cancel();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(dropped, 0);
  // The context is already done, so the callback runs inside onDone and calls is 2 when it
  // returns.
  auto late = ctx.onDone([&] { ++calls; });
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace norvo::base
