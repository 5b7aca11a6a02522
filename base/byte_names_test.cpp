#include "base/byte_names.h"

#include <gtest/gtest.h>

namespace norvo::base {
namespace {

// Bytes of every kind travel as UTF-8 and come back exactly; a name that
// really holds a character of the escape block is not mistaken for escapes.
TEST(ByteNames, EveryNameComesBackAsItsBytes) {
  struct Case {
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"café ✓", "café ✓"},
      {"caf\xe9.txt", "caf\xef\xbf\xbd.txt"},
      {"caf\xef\xbf\xbd.txt", "caf\xef\xbf\xbd.txt"},
      {"\xff\xfe", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"cut \xe2\x9c", "cut \xef\xbf\xbd\xef\xbf\xbd"},
      {"\xed\xa0\x80 surrogate", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd surrogate"},
      {"block \xf4\x8f\xbe\x80 char", "block \xf4\x8f\xbe\x80 char"},
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::string travelling = escapeBytes(c.bytes);
    EXPECT_TRUE(isUtf8(travelling)) << c.bytes;
    EXPECT_EQ(unescapeBytes(travelling), c.bytes);
    EXPECT_EQ(shownBytes(travelling), c.shown);
    EXPECT_EQ(needsByteEscapes(c.bytes), travelling != c.bytes) << c.bytes;
  }
  EXPECT_NE(escapeBytes("caf\xe9"), escapeBytes("caf\xef\xbf\xbd"));
}

}  // namespace
}  // namespace norvo::base
