#include "platform/main_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace norvo::platform {
namespace {

using namespace std::chrono_literals;

TEST(ManualMainQueue, RunsPostsInOrderIncludingThoseTheyPost) {
  ManualMainQueue queue;
  std::string seen;
  queue.post([&] {
    seen += "a";
    queue.post([&] { seen += "c"; });
  });
  queue.post([&] { seen += "b"; });
  EXPECT_EQ(seen, "");  // posting never runs the closure
  EXPECT_EQ(queue.pending(), 2u);
  EXPECT_EQ(queue.runPending(), 3u);
  EXPECT_EQ(seen, "abc");
  EXPECT_EQ(queue.runPending(), 0u);
}

TEST(ManualMainQueue, PostsFromOtherThreadsRunOnTheMainThread) {
  ManualMainQueue queue;
  EXPECT_TRUE(queue.onMainThread());
  std::vector<bool> onMain;
  std::thread other([&] {
    EXPECT_FALSE(queue.onMainThread());
    for (int i = 0; i < 3; ++i) queue.post([&] { onMain.push_back(queue.onMainThread()); });
  });
  EXPECT_TRUE(queue.runUntil([&] { return onMain.size() == 3; }, 30s));
  other.join();
  EXPECT_EQ(onMain, std::vector<bool>(3, true));
  EXPECT_FALSE(queue.runUntil([] { return false; }, 1ms));
}

TEST(ManualMainQueue, DelayedPostsRunWhenTheClockReachesThemInTimeOrder) {
  ManualMainQueue queue;
  std::string seen;
  queue.postAfter(20ms, [&] { seen += "2"; });
  queue.postAfter(10ms, [&] {
    seen += "1";
    queue.post([&] { seen += "n"; });               // runs before the next due closure
    queue.postAfter(5ms, [&] { seen += "x"; });     // due at 15ms
  });
  queue.postAfter(20ms, [&] { seen += "3"; });       // same time: posting order
  queue.postAfter(0ms, [&] { seen += "0"; });        // no delay: an ordinary post
  queue.advance(9ms);
  EXPECT_EQ(seen, "0");
  queue.advance(11ms);
  EXPECT_EQ(seen, "01nx23");
  EXPECT_EQ(queue.now(), 20ms);
}

TEST(MainQueue, TheInstalledQueueIsReplacedAndGivenBack) {
  auto first = std::make_shared<ManualMainQueue>();
  auto before = setMainQueue(first);
  EXPECT_EQ(mainQueue(), first);
  EXPECT_EQ(setMainQueue(before), first);
  EXPECT_EQ(mainQueue(), before);
}

}  // namespace
}  // namespace norvo::platform
