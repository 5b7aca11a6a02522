// The table of running file requests: one per id, each cancelled once.
#include <gtest/gtest.h>

#include "core/bus/core.h"

namespace norvo::bus {
namespace {

TEST(RunningRequests, OnePerIdUntilItEnds) {
  auto made = Core::create([](std::string_view) {});
  ASSERT_TRUE(made) << made.error().text();
  auto core = *made;

  auto [zero, zeroTaken] = core->startRequest(0);
  EXPECT_FALSE(zeroTaken);
  EXPECT_TRUE(zero.done());

  auto [first, taken] = core->startRequest(5);
  EXPECT_TRUE(taken);
  EXPECT_FALSE(first.done());
  // A second request with a running id is refused and leaves the first be.
  auto [second, secondTaken] = core->startRequest(5);
  EXPECT_FALSE(secondTaken);
  EXPECT_TRUE(second.done());
  EXPECT_FALSE(first.done());

  core->endRequest(5);
  EXPECT_TRUE(first.done());
  core->endRequest(5);  // once more does nothing
  auto [again, againTaken] = core->startRequest(5);
  EXPECT_TRUE(againTaken);

  // Stopping the core cancels what still runs.
  core->stop();
  EXPECT_TRUE(again.done());
}

}  // namespace
}  // namespace norvo::bus
