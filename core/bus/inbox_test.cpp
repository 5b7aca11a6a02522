#include "core/bus/inbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace norvo::bus {
namespace {

// A task still queued at the stop often holds its core; kept in the closed
// inbox, it kept that core and its threads alive after the stop.
TEST(Inbox, ClosingDropsWhatIsQueuedUnrunAndRefusesMore) {
  Inbox inbox(2);
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  ASSERT_TRUE(inbox.pushTask([held] { ++*held; }));
  ASSERT_TRUE(inbox.pushMessage("queued"));
  held.reset();
  ASSERT_FALSE(watch.expired());

  inbox.close();
  EXPECT_TRUE(watch.expired()) << "the queued task was kept after the close";
  EXPECT_FALSE(inbox.next().has_value());
  EXPECT_FALSE(inbox.pushMessage("late"));
  auto late = std::make_shared<int>(0);
  watch = late;
  EXPECT_FALSE(inbox.tryPushTask([late] {}));
  EXPECT_FALSE(inbox.pushTask([late] {}));
  late.reset();
  EXPECT_TRUE(watch.expired());
}

// A keystroke handled on the app's thread must not overtake what the
// dispatcher has queued or in hand, nor be overtaken while it runs.
TEST(Inbox, RunsOnTheCallersThreadOnlyWhileTheDispatcherHasNothing) {
  Inbox inbox(4);
  EXPECT_TRUE(inbox.runIfIdle([] { return true; }));
  EXPECT_FALSE(inbox.runIfIdle([] { return false; })) << "a message it declined is the caller's to queue";

  bool ran = false;
  auto mark = [&] { return ran = true; };
  ASSERT_TRUE(inbox.pushMessage("first"));
  EXPECT_FALSE(inbox.runIfIdle(mark));
  ASSERT_TRUE(inbox.next().has_value());  // "first" is in hand now
  EXPECT_FALSE(inbox.runIfIdle(mark));
  EXPECT_FALSE(ran) << "ran ahead of a message queued or in hand";

  // Once the dispatcher waits again the caller runs, and what comes
  // meanwhile waits for it.
  std::promise<std::string> taken;
  auto got = taken.get_future();
  std::thread dispatcher([&] {
    auto item = inbox.next();
    taken.set_value(item ? std::get<std::string>(*item) : "");
  });
  bool overtaken = false;
  auto runner = [&] {
    EXPECT_TRUE(inbox.pushMessage("second"));
    overtaken = got.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready;
    return true;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!inbox.runIfIdle(runner) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  if (got.wait_until(deadline) != std::future_status::ready) inbox.close();  // releases the dispatcher
  dispatcher.join();
  EXPECT_EQ(got.get(), "second");
  EXPECT_FALSE(overtaken) << "the dispatcher took a message while the caller ran one";
}

}  // namespace
}  // namespace norvo::bus
