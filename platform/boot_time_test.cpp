/*
 * Checks the boot identity against the running kernel and against small files standing in for the
 * kernel's.
 */
#include "platform/boot_time.h"

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"

namespace norvo::platform {
namespace {

TEST(MacBootTime, TheBootIdentityOrNone) {
  const auto now = macBootTime();
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(now->size(), 36u) << *now;  // a UUID
  EXPECT_EQ(macBootTime(), now);        // the same all through one boot

  base::testing::TempDir dir("boot");
  EXPECT_EQ(macBootTime(dir.write("id", "b2a1e6c4-0000-4000-8000-000000000001\n").c_str()),
            "b2a1e6c4-0000-4000-8000-000000000001");
  // getline succeeds on a lone newline and yields an empty line, so this reaches the emptiness
  // test rather than the read failure.
  EXPECT_EQ(macBootTime(dir.write("empty", "\n").c_str()), std::nullopt);
  EXPECT_EQ(macBootTime((dir.str() + "/missing").c_str()), std::nullopt);
}

}  // namespace
}  // namespace norvo::platform
