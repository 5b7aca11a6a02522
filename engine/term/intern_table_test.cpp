#include "engine/term/intern_table.h"

#include <gtest/gtest.h>

#include <string>

namespace norvo::term {
namespace {

// Ids follow first appearance through many growths of the index, a value
// interned again keeps its id, and values read back unchanged.
TEST(InternTable, IdsAreStableAcrossGrowth) {
  DecorTable decors;
  ClusterTable clusters;
  constexpr uint32_t kCount = 100000;
  for (uint32_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(decors.intern(Decor{.underlineColor = rgbColor(i >> 16, i >> 8, i), .attrs = kAttrBold}), i + 1);
    ASSERT_EQ(clusters.intern("e\xCC\x81" + std::to_string(i)), i);
  }
  EXPECT_EQ(decors.intern(Decor{}), 0u);
  EXPECT_EQ(decors.intern(Decor{.underlineColor = rgbColor(0, 0x30, 0x39), .attrs = kAttrBold}), 0x3039u + 1);
  EXPECT_EQ(decors.intern(Decor{.link = 1}), kCount + 1);
  EXPECT_EQ(clusters.intern(std::string_view("e\xCC\x81" "777")), 777u);
  // Every id reads its own value, across the chunks of every size.
  for (uint32_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(decors.get(i + 1).underlineColor, rgbColor(i >> 16, i >> 8, i)) << i;
    ASSERT_EQ(clusters.get(i), "e\xCC\x81" + std::to_string(i)) << i;
  }
  EXPECT_EQ(decors.get(kCount).underlineColor, rgbColor(1, 0x86, 0x9F));  // 99999
  EXPECT_EQ(clusters.get(kCount - 1), "e\xCC\x81" "99999");
  EXPECT_EQ(decors.get(kCount + 2), Decor{});  // past the end
  EXPECT_EQ(clusters.get(kCount), "");
  EXPECT_EQ(decors.size(), kCount + 2);
}

}  // namespace
}  // namespace norvo::term
