/*
 * Feeds byte strings to a small terminal and compares the lines that the preview takes from its
 * screen.
 */
#include "engine/keeper/preview.h"

#include <gtest/gtest.h>

namespace norvo::keeper {
namespace {

using Lines = std::vector<std::string>;

term::Terminal screen(int columns, int rows, std::string_view output) {
  term::Options o;
  o.columns = columns;
  o.rows = rows;
  o.historyLimit = -1;
  term::Terminal t(o);
  t.write(output);
  return t;
}

// In the blanks case the second row gets its leading gap from a cursor move, ESC [5C, so cells
// that were never written must also come out as spaces.
TEST(Preview, LastLinesOfTheVisibleScreen) {
  struct Case {
    const char* name;
    std::string output;
    std::size_t count;
    Lines want;
  } cases[] = {
      {"empty screen", "", 4, {}},
      {"empty rows below are skipped", "one\r\n\r\nok", 4, {"one", "", "ok"}},
      {"only the last count", "a\r\nb\r\nc\r\nd\r\ne\r\nf", 4, {"c", "d", "e", "f"}},
      {"trailing blanks go, leading stay", "  x   \r\n\x1b[5Cy", 4, {"  x", "     y"}},
      {"a wide character once", "\xe5\xad\x97|", 4, {"\xe5\xad\x97|"}},
      {"a cluster whole", "e\xcc\x81!", 4, {"e\xcc\x81!"}},
      {"the alternate screen", "main\x1b[?1049h\x1b[Halt", 4, {"alt"}},
  };
  for (const auto& c : cases) {
    // Six rows hold the longest case, a to f, without scrolling.
    const term::Terminal t = screen(10, 6, c.output);
    EXPECT_EQ(lastLines(t, c.count), c.want) << c.name;
  }
}

}  // namespace
}  // namespace norvo::keeper
