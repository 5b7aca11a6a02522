/*
 * Checks isUtf8 against a table of well-formed and ill-formed strings, naming the case that fails.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace norvo::base {
namespace {

TEST(Utf8, IsUtf8TellsWellFormedTextFromBadBytes) {
  struct Case {
    const char* name;
    // Holds its own length, so the three-byte case with a NUL is not cut to "a".
    std::string text;
    bool utf8;
  };
  // The overlong slash C0 AF decodes to 0x2F, which needs one byte, not two, so the length check
  // refuses it.
  const Case cases[] = {
      {"empty", "", true},
      {"ASCII with a NUL", std::string("a\0b", 3), true},
      {"two, three and four bytes", "\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80", true},
      {"the last scalar value", "\xf4\x8f\xbf\xbf", true},
      {"a stray continuation byte", "listing\xad" "2", false},
      {"a lead byte that no sequence has", "\xff", false},
      {"a sequence cut by the end", "\xe4\xb8", false},
      {"a sequence cut by ASCII", "\xe4x\xad", false},
      {"an overlong slash", "\xc0\xaf", false},
      {"an overlong three-byte form", "\xe0\x80\xaf", false},
      {"a surrogate", "\xed\xa0\x80", false},
      {"past U+10FFFF", "\xf4\x90\x80\x80", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isUtf8(c.text), c.utf8) << c.name;
}

}  // namespace
}  // namespace norvo::base
