#include "terminalkit/terminal_paste_history.h"

#include <gtest/gtest.h>

namespace norvo::terminalkit {
namespace {

TEST(TerminalPasteHistoryTest, RecordingKeepsTheNewestTwentyDistinctTexts) {
  TerminalPasteHistory history;
  for (const char* text : {"A", "B", "A"}) history.record(text);
  EXPECT_EQ(history.texts, (std::vector<std::string>{"A", "B"}));
  for (const char* text : {"", " \n\t\u00a0\r\n"}) history.record(text);
  EXPECT_EQ(history.texts.size(), 2u) << "blank texts change nothing";

  std::string big(TerminalPasteHistory::kMaxBytes, 'x');
  history.record(big);
  EXPECT_EQ(history.texts.front(), big) << "exactly 1 MiB is kept";
  history.record("A");
  history.record(big + "y");
  EXPECT_EQ(history.texts.front(), "A") << "one byte more is refused";
  big.back() = 'y';
  history.record(big + "x");  // equal to nothing held, still too long
  EXPECT_EQ(history.texts.size(), 3u);

  TerminalPasteHistory full;
  for (int i = 1; i <= 21; ++i) full.record("text " + std::to_string(i));
  ASSERT_EQ(full.texts.size(), 20u);
  EXPECT_EQ(full.texts.front(), "text 21");
  EXPECT_EQ(full.texts.back(), "text 2");
}

TEST(TerminalPasteHistoryTest, Titles) {
  const std::string sixty(60, 'x');
  const std::pair<std::string, std::string> cases[] = {
      {sixty, sixty},
      {sixty + "y", std::string(59, 'x') + "\u2026"},
      {std::string(59, 'x') + "\u00e9\u00e9", std::string(59, 'x') + "\u2026"},
      {"A\nB", "A  (+1 line)"},
      {"A\nB\nC", "A  (+2 lines)"},
      {"  \t\n\t ls -l \t\nwc", "ls -l  (+2 lines)"},
      {"A\n\nB", "A  (+1 line)"},
      {"A\r\nB\rC\u2028D", "A  (+3 lines)"},
      {"\n\n", ""},
      {" ", ""},
  };
  for (const auto& [text, title] : cases) EXPECT_EQ(TerminalPasteHistory::title(text), title) << text;
}

}  // namespace
}  // namespace norvo::terminalkit
