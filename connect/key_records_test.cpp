#include "connect/key_records.h"

#include <gtest/gtest.h>

namespace norvo::connect {
namespace {

using namespace std::chrono_literals;

// Placements per key: a host listed once, its first date kept, and the
// retired key taken off that host alone.
TEST(KeyRecords, PlacementsFollowTheKeyInUse) {
  KeyRecords records;
  int told = 0;
  auto watch = records.subscribe([&] { ++told; });
  const std::chrono::system_clock::time_point t0{}, t1 = t0 + 1h, t2 = t0 + 2h;
  records.recordPlacement("OLD", {}, "ann@a", std::string("ID-A"), t0);
  records.recordPlacement("OLD", {}, "ann@b", std::nullopt, t0);
  records.recordPlacement("NEW", {"OLD"}, "ann@a", std::nullopt, t1);
  records.recordPlacement("NEW", {"OLD"}, "ann@a", std::nullopt, t2);
  const auto& old = records.placements().at("OLD");
  ASSERT_EQ(old.size(), 2u);
  EXPECT_EQ(old[0].removed, t1) << "taken off where the new key went, and kept at its first date";
  EXPECT_EQ(old[1].removed, std::nullopt) << "still on the other host";
  const auto& current = records.placements().at("NEW");
  ASSERT_EQ(current.size(), 1u);
  EXPECT_EQ(current[0].added, t1);
  EXPECT_EQ(told, 4);

  records.setInstallFailure(InstallFailure{"ann@c", "permission denied"});
  records.setInstallFailure(InstallFailure{"ann@c", "permission denied"});
  EXPECT_EQ(told, 5) << "the same failure again changes nothing";
  records.recordPlacement("NEW", {}, "ann@c", std::nullopt, t2);
  EXPECT_TRUE(records.installFailure()) << "only the user's dismissal clears it";
}

}  // namespace
}  // namespace norvo::connect
