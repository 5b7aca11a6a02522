#include "base/quote.h"

#include <gtest/gtest.h>

namespace norvo::base {
namespace {

TEST(Quote, EscapesWhatCouldBreakAMessage) {
  EXPECT_EQ(quote(""), "\"\"");
  EXPECT_EQ(quote("abc"), "\"abc\"");
  EXPECT_EQ(quote("say \"hi\"\\"), R"("say \"hi\"\\")");
  EXPECT_EQ(quote(std::string("a\nb\tc\x1b\x7f\0", 8)), R"("a\nb\tc\x1b\x7f\x00")");
  EXPECT_EQ(quote("héllo"), "\"héllo\"");
}

}  // namespace
}  // namespace norvo::base
