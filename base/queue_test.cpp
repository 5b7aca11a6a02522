#include "base/queue.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

namespace norvo::base {
namespace {

using namespace std::chrono_literals;

TEST(Queue, ManyProducersAndConsumersLoseAndDuplicateNothing) {
  constexpr int kProducers = 4, kConsumers = 3, kEach = 5000;
  Queue<int> q(8);
  std::vector<std::vector<int>> got(kConsumers);
  {
    std::vector<std::jthread> consumers;
    for (int c = 0; c < kConsumers; ++c)
      consumers.emplace_back([&, c] {
        while (auto v = q.pop()) got[c].push_back(*v);
      });
    {
      std::vector<std::jthread> producers;
      for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
          for (int i = 0; i < kEach; ++i) ASSERT_TRUE(q.push(p * kEach + i));
        });
    }
    q.close();
  }
  std::vector<int> all;
  for (auto& g : got) {
    // Each producer's items keep their order within any one consumer.
    std::vector<int> last(kProducers, -1);
    for (int v : g) {
      EXPECT_GT(v, last[v / kEach]);
      last[v / kEach] = v;
    }
    all.insert(all.end(), g.begin(), g.end());
  }
  std::sort(all.begin(), all.end());
  std::vector<int> want(kProducers * kEach);
  std::iota(want.begin(), want.end(), 0);
  EXPECT_EQ(all, want);
}

TEST(Queue, TryPushDropsWhenFullAndCloseDrainsThenEnds) {
  Queue<int> q(2);
  EXPECT_TRUE(q.tryPush(1));
  EXPECT_TRUE(q.tryPush(2));
  EXPECT_FALSE(q.tryPush(3));
  q.close();
  EXPECT_FALSE(q.push(4));
  EXPECT_EQ(q.pop(), 1);
  EXPECT_EQ(q.pop(), 2);
  EXPECT_EQ(q.pop(), std::nullopt);
}

TEST(Queue, BlockedPushEndsOnCloseOrContext) {
  Queue<int> q(1);
  ASSERT_TRUE(q.push(0));
  Context ctx = Context::withCancel(Context::background());
  std::jthread byContext([&] { EXPECT_FALSE(q.push(1, ctx)); });
  std::jthread byClose([&] { EXPECT_FALSE(q.push(2)); });
  std::this_thread::sleep_for(10ms);  // let both block; the result does not depend on it
  ctx.cancel();
  byContext.join();
  q.close();
  byClose.join();
  EXPECT_EQ(q.size(), 1u);
}

TEST(Queue, PopWaitsForTimeoutOrContext) {
  Queue<int> q(1);
  EXPECT_EQ(q.popFor(5ms), std::nullopt);
  Context ctx = Context::withTimeout(Context::background(), 5ms);
  EXPECT_EQ(q.pop(ctx), std::nullopt);
  EXPECT_TRUE(ctx.done());
  std::jthread later([&] { q.push(7); });
  EXPECT_EQ(q.pop(Context::background()), 7);
}

}  // namespace
}  // namespace norvo::base
