#include "engine/keeper/kept_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace norvo::keeper {
namespace {

// Output that grows a little at a time moves from the heap to pages of its
// own without losing or reordering a byte, and drops from the front in both.
TEST(KeptBuffer, GrowsFromTheHeapIntoPagesWithEveryByte) {
  KeptBuffer b;
  std::string want;
  for (int i = 0; want.size() <= 2 * KeptBuffer::kHeapBytes; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    b.append(line);
    want += line;
    if (i == 10) {
      EXPECT_FALSE(b.mapped()) << "a few lines stay in the heap";
      b.dropFront(7);
      want.erase(0, 7);
    }
  }
  EXPECT_TRUE(b.mapped());
  EXPECT_EQ(b.view(), want);
  b.dropFront(1000);
  b.releaseSpare();
  EXPECT_EQ(b.view(), want.substr(1000));
}

}  // namespace
}  // namespace norvo::keeper
