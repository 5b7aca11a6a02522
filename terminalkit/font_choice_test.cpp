/*
 * Checks the parsing and writing of font choices, the default per language, display names and the
 * equality of typefaces, partly from tables of cases. Languages are passed in, so the results do
 * not depend on the user's settings; the display name of the installed font, however, needs DejaVu
 * Sans Mono on the machine.
 */
#include "terminalkit/font_choice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace norvo::terminalkit {
namespace {

using Kind = TerminalFontChoice::Kind;
using Languages = std::vector<std::string>;

TEST(FontChoice, Parsing) {
  const Languages english = {"en-US"};
  const TerminalFontChoice jetBrains(Kind::jetBrainsMono);
  struct Case {
    std::string raw;
    TerminalFontChoice expected;
    // False where the input is replaced by the default, whose own string differs from it.
    bool roundTrips;
  };
  // Case and spaces count, so "SF-Mono" and " sf-mono" are unknown. Empty names and ids are kept
  // as they are, but a family string without its second colon is not read as a family.
  const std::vector<Case> cases = {
      {"sf-mono", TerminalFontChoice(Kind::sfMono), true},
      {"d2coding", TerminalFontChoice(Kind::d2Coding), true},
      {"vt323", TerminalFontChoice(Kind::vt323), true},
      {"SF-Mono", jetBrains, false},
      {" sf-mono", jetBrains, false},
      {"", jetBrains, false},
      {"installed:", TerminalFontChoice::installed(""), true},
      {"installed:Menlo-Regular", TerminalFontChoice::installed("Menlo-Regular"), true},
      {"family:abc", jetBrains, false},
      {"family:", jetBrains, false},
      {"family:abc:", TerminalFontChoice::family("", "abc"), true},
      {"family::Mono", TerminalFontChoice::family("Mono", ""), true},
      {"family:a:b:c", TerminalFontChoice::family("b:c", "a"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    const TerminalFontChoice parsed = TerminalFontChoice::fromRawValue(c.raw, english);
    EXPECT_EQ(parsed, c.expected);
    if (c.roundTrips) {
      EXPECT_EQ(parsed.rawValue(), c.raw);
    }
  }
  // With Japanese instead of English, an unknown string gives another font.
  EXPECT_EQ(TerminalFontChoice::fromRawValue("nonsense", {"ja-JP"}), TerminalFontChoice(Kind::udevGothic));
}

TEST(FontChoice, DefaultForLanguages) {
  struct Case {
    Languages languages;
    Kind expected;
  };
  // Chinese has no default of its own, and an empty list gives JetBrains Mono.
  const std::vector<Case> cases = {
      {{"en-US", "ja-JP", "ko-KR"}, Kind::udevGothic},
      {{"ko", "ja"}, Kind::d2Coding},
      {{"en-GB", "zh-Hans-CN"}, Kind::jetBrainsMono},
      {{"KO-KR"}, Kind::jetBrainsMono},
      {{"kok-IN"}, Kind::jetBrainsMono},
      {{}, Kind::jetBrainsMono},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TerminalFontChoice::defaultForLanguages(c.languages).kind(), c.expected) << ::testing::PrintToString(c.languages);
  }
}

TEST(FontChoice, DisplayNames) {
  EXPECT_EQ(TerminalFontChoice(Kind::sfMono).displayName(), "System Monospace");
  EXPECT_EQ(TerminalFontChoice(Kind::udevGothic).displayName(), "UDEV Gothic");
  EXPECT_EQ(TerminalFontChoice::family("My Mono", "x1").displayName(), "My Mono");
  EXPECT_EQ(TerminalFontChoice::installed("DejaVuSansMono").displayName(), "DejaVu Sans Mono");
}

TEST(Typeface, Equality) {
  // 0.85 lies below kLineSpacingMin; the struct stores it unchanged, as it does not enforce the
  // range.
  const TerminalTypeface plain{TerminalFontChoice(Kind::firaCode), false, 0.85, std::nullopt};
  TerminalTypeface chinese = plain;
  chinese.chinese = TerminalFontChoice::installed("NotoSansCJKsc-Regular");
  EXPECT_NE(plain, chinese);
  EXPECT_EQ(plain.lineSpacing, 0.85);
  TerminalTypeface nan = plain;
  nan.lineSpacing = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(nan, nan);
}

}  // namespace
}  // namespace norvo::terminalkit
