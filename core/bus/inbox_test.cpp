#include "core/bus/inbox.h"

#include <gtest/gtest.h>

#include <memory>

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

}  // namespace
}  // namespace norvo::bus
