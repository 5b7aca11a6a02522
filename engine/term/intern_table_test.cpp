#include "engine/term/intern_table.h"

#include <gtest/gtest.h>

#include <string>

namespace norvo::term {
namespace {

// Ids follow first appearance through many growths of the index, a value
// interned again keeps its id, and values read back unchanged.
TEST(InternTable, IdsAreStableAcrossGrowth) {
  DecorTable decors;
  constexpr uint32_t kCount = 100000;
  for (uint32_t i = 0; i < kCount; ++i)
    ASSERT_EQ(decors.intern(Decor{.underlineColor = rgbColor(i >> 16, i >> 8, i), .attrs = kAttrBold}), i + 1);
  EXPECT_EQ(decors.intern(Decor{}), 0u);
  EXPECT_EQ(decors.intern(Decor{.underlineColor = rgbColor(0, 0x30, 0x39), .attrs = kAttrBold}), 0x3039u + 1);
  EXPECT_EQ(decors.intern(Decor{.link = 1}), kCount + 1);
  // Every id reads its own value, across the chunks of every size.
  for (uint32_t i = 0; i < kCount; ++i)
    ASSERT_EQ(decors.get(i + 1).underlineColor, rgbColor(i >> 16, i >> 8, i)) << i;
  EXPECT_EQ(decors.get(kCount).underlineColor, rgbColor(1, 0x86, 0x9F));  // 99999
  EXPECT_EQ(decors.get(kCount + 2), Decor{});  // past the end
  EXPECT_EQ(decors.size(), kCount + 2);
}

// Clusters are kept as joins: ids follow first appearance through many
// growths of the index, a join onto a character made again keeps its id (a
// join onto a cluster is added again), and every id reads back the text of
// its whole chain of joins.
TEST(ClusterTable, JoinsKeepTheirIdsAndReadBackTheirText) {
  ClusterTable clusters;
  constexpr uint32_t kCount = 50000;
  const char32_t acute = 0x301, circumflex = 0x302;
  auto letter = [](uint32_t i) { return static_cast<char32_t>(0x4E00 + i); };
  auto text = [](std::initializer_list<char32_t> rs) {
    std::string s;
    for (char32_t r : rs) base::appendUtf8(s, r);
    return s;
  };
  for (uint32_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(clusters.join(letter(i), false, acute), 2 * i);
    ASSERT_EQ(clusters.join(2 * i, true, circumflex), 2 * i + 1);
  }
  EXPECT_EQ(clusters.join(letter(777), false, acute), 2 * 777);
  EXPECT_EQ(clusters.join(2 * 777, true, circumflex), 2 * kCount);
  EXPECT_EQ(clusters.join(2 * kCount, true, acute), 2 * kCount + 1);
  for (uint32_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(clusters.text(2 * i), text({letter(i), acute})) << i;
    ASSERT_EQ(clusters.text(2 * i + 1), text({letter(i), acute, circumflex})) << i;
  }
  EXPECT_EQ(clusters.text(2 * kCount), text({letter(777), acute, circumflex}));
  EXPECT_EQ(clusters.text(2 * kCount + 1), text({letter(777), acute, circumflex, acute}));
  EXPECT_EQ(clusters.size(), 2 * kCount + 2);
  // Unknown ids: no text, and nothing joins onto them.
  EXPECT_EQ(clusters.text(2 * kCount + 2), "");
  EXPECT_EQ(clusters.join(2 * kCount + 2, true, acute), -1);
  EXPECT_EQ(clusters.size(), 2 * kCount + 2);
  // Emptied, the table gives the first ids again.
  clusters.clear();
  EXPECT_EQ(clusters.text(0), "");
  EXPECT_EQ(clusters.join(letter(9), false, acute), 0);
  EXPECT_EQ(clusters.text(0), text({letter(9), acute}));
}

// A join whose text would pass the longest cluster is refused and adds
// nothing; the chain up to it stays whole.
TEST(ClusterTable, RefusesTextPastTheLongestCluster) {
  ClusterTable clusters;
  int64_t id = clusters.join('e', false, 0x301);  // 3 bytes, then 2 more a mark
  std::string expected = "e\xCC\x81";
  while (expected.size() + 2 <= ClusterTable::kMaxBytes) {
    id = clusters.join(static_cast<uint32_t>(id), true, 0x301);
    ASSERT_GE(id, 0) << expected.size();
    expected += "\xCC\x81";
  }
  const size_t size = clusters.size();
  EXPECT_EQ(clusters.join(static_cast<uint32_t>(id), true, 0x301), -1);
  EXPECT_EQ(clusters.size(), size);
  EXPECT_EQ(clusters.text(static_cast<uint32_t>(id)), expected);
}

}  // namespace
}  // namespace norvo::term
