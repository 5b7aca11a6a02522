#include "base/observable.h"

#include <gtest/gtest.h>
#include <optional>

namespace norvo::base {
namespace {

TEST(Observable, CallsEachLiveSubscriberUntilItsSubscriptionEnds) {
  Observable changed;
  int a = 0, b = 0;
  auto first = changed.subscribe([&] { ++a; });
  {
    auto second = changed.subscribe([&] { ++b; });
    changed.notify();
  }
  changed.notify();
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(changed.subscriberCount(), 1u);
}

TEST(Observable, HandlersMaySubscribeAndUnsubscribeDuringANotify) {
  Observable changed;
  int late = 0, dropped = 0, nested = 0;
  std::optional<Observable::Subscription> victim;
  std::optional<Observable::Subscription> newcomer;
  auto driver = changed.subscribe([&] {
    victim.reset();
    if (!newcomer) newcomer = changed.subscribe([&] { ++late; });
    if (nested++ == 0) changed.notify();  // a model that changes again while announcing
  });
  victim = changed.subscribe([&] { ++dropped; });
  changed.notify();
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(late, 1);  // added in the outer round, called by the nested one only
  changed.notify();
  EXPECT_EQ(late, 2);
}

TEST(Observable, ASubscriptionMayOutliveItsObservable) {
  Observable::Subscription kept;
  {
    Observable changed;
    kept = changed.subscribe([] {});
  }
  kept.cancel();  // nothing to reach, nothing to crash
}

}  // namespace
}  // namespace norvo::base
