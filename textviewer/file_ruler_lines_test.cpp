// The ruler's width, the line of an offset and the line starts after edits.
#include "textviewer/file_ruler_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace norvo::textviewer {
namespace {

TEST(FileRulerLines, WidthGrowsByOneDigitAtOneHundredLines) {
  const double two = rulerThickness(0, 7.2);
  EXPECT_EQ(two, 15 + 16);  // ceil(14.4) and the room around the numbers
  for (std::int64_t lines : {1, 2, 9, 10, 99}) EXPECT_EQ(rulerThickness(lines, 7.2), two) << lines;
  EXPECT_EQ(rulerThickness(100, 7.2), 22 + 16);
  EXPECT_EQ(rulerDigits(1'000'000), 7);
}

// The starts begin at 2 so that an offset before the first line can be tried. There is no upper
// limit: offset 1000 still belongs to the last line.
TEST(FileRulerLines, LineIndexIsTheLastStartNotAboveTheOffset) {
  const std::vector<std::int64_t> starts = {2, 5, 9};
  EXPECT_FALSE(lineIndex(3, {}));
  EXPECT_FALSE(lineIndex(1, starts));
  EXPECT_EQ(lineIndex(2, starts), 0U);
  EXPECT_EQ(lineIndex(8, starts), 1U);
  EXPECT_EQ(lineIndex(9, starts), 2U);
  EXPECT_EQ(lineIndex(1000, starts), 2U);
}

TEST(FileRulerLines, LineStartsAfterEdits) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> before;
    std::int64_t location, length, delta;
    std::u16string after;
    std::vector<std::int64_t> expected;
  };
  // In the paste case the new units are [1, 5) and the old end is 1. The scan finds starts 3 and
  // 5, and the old start 3 moves by 4 to 7.
  const Case cases[] = {
      {"line feed typed after a", {0, 2}, 1, 1, 1, u"a\n\nb", {0, 2, 3}},
      {"that line feed deleted", {0, 2, 3}, 1, 0, -1, u"a\nb", {0, 2}},
      {"typing after a final line feed", {0}, 2, 1, 1, u"a\nb", {0, 2}},
      {"a final line feed starts nothing", {0}, 1, 1, 1, u"a\n", {0}},
      {"first character typed", {}, 0, 1, 1, u"x", {0}},
      {"everything deleted", {0, 2}, 0, 0, -3, u"", {}},
      {"a paste of two lines shifts the rest", {0, 3}, 1, 4, 4, u"ab\nc\nd\nef", {0, 3, 5, 7}},
      {"a U+2028 inside a line starts nothing", {0, 3}, 1, 1, 1, u"a\u2028b\nc", {0, 4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(updateLineStarts(c.before, c.location, c.length, c.delta, c.after), c.expected) << c.what;
    // Only the units around the edit at hand, as a keystroke reads them.
    const auto size = static_cast<std::int64_t>(c.after.size());
    // The window begins one unit before the edit, as that unit decides whether the edit's first
    // place starts a line. For "typing after a final line feed" it is "\nb" from 1, and its line
    // feed makes 2 a start.
    const auto from = std::max<std::int64_t>(c.location - 1, 0);
    const auto to = std::min(c.location + c.length, size);
    const std::u16string window = c.after.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    EXPECT_EQ(updateLineStarts(c.before, c.location, c.length, c.delta, window, from, size), c.expected)
        << c.what << ", from the window";
  }
}

}  // namespace
}  // namespace norvo::textviewer
