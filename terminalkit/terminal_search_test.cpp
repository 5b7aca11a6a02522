/*
 * Checks terminal search from raw output down to single UTF-16 ranges. One test writes text to an
 * emulated terminal, searches its model and compares the matches in the compact form that describe
 * produces. The others hand-built lines, spans or strings straight to LineText, join, spans,
 * TerminalMatches and Matcher::ranges, so a failure there points at one step. Nothing is shared
 * between tests.
 */
#include "terminalkit/terminal_search.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "terminalkit/testing/emulated_terminal.h"

namespace norvo::terminalkit {
namespace {

// "line:start-end" per span, "+" between a match's spans, ", " between matches.
std::string describe(const std::vector<TerminalMatch>& matches) {
  // The separators depend on what has been written so far, so the first match and the first span
  // get none. A match over a wrap reads "0:18-20+1:0-2".
  std::string out;
  for (const auto& match : matches) {
    if (!out.empty()) out += ", ";
    std::string spans;
    for (const auto& span : match.spans) {
      spans += fmt::format("{}{}:{}-{}", spans.empty() ? "" : "+", span.line, span.start, span.end);
    }
    out += spans;
  }
  return out;
}

TerminalRun searchRun(std::string text, int column, bool wide = false, bool cluster = false) {
  TerminalRun r;
  // Counted before the move below, which leaves `text` unspecified.
  r.cells = cluster ? 1 : static_cast<int>(toUTF16(text).size());
  r.text = std::move(text);
  r.column = column;
  r.wide = wide;
  r.cluster = cluster;
  return r;
}

// `want` is in the form describe returns; an empty string means no match at all.
struct SearchCase {
  const char* name;
  std::string output;  // written to a 20-column terminal
  const char* query;
  bool pattern;
  const char* want;
};

TEST(TerminalSearchTest, MatchesOverEmulatedOutput) {
  // The 1278 letters fill rows 0 to 62 and 18 columns of row 63, so the first "QZ" ends row 63 and
  // the second starts row 64. A group of 64 lines ends between them, and neither half matches
  // alone.
  const std::string boundary = std::string(64 * 20 - 2, 'a') + "QZQZ";  // rows 63 and 64
  const SearchCase cases[] = {
      {"plain ignores case and accents", "R\u00e9sum\u00e9 RESUME", "resume", false, "0:0-6, 0:7-13"},
      {"an expression ignores case only", "R\u00e9sum\u00e9 RESUME", "resume", true, "0:7-13"},
      {"plain matches never overlap", "aaaa", "aa", false, "0:0-2, 0:2-4"},
      {"a space is searched like text", "a b", " ", false, "0:1-2"},
      {"empty matches are dropped", "abc", "x*", true, ""},
      {"a match across a wrap has two spans", std::string(18, '.') + "XYZW", "xyzw", false, "0:18-20+1:0-2"},
      {"the 64-line group ends the logical line", boundary, "qzqz", false, ""},
      {"a row after the group is its own line", boundary + "\r\nQZQZ", "qzqz", false, "65:0-4"},
      {"part of a cluster covers the cluster", "cafe\u0301!", "e", true, "0:3-4"},
      {"a wide character covers two columns", "\u6f22\u5b57x", "\u5b57", true, "0:2-4"},
      {"trailing spaces past the last searchRun", "ab", "b  ", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new terminal for each case keeps the expected line numbers counting from 0.
    testing::EmulatedTerminal terminal(1, 20, 24);
    terminal.write(c.output);
    const auto matcher =
        c.pattern ? TerminalSearch::Matcher::pattern(c.query) : std::optional(TerminalSearch::Matcher::text(c.query));
    // An expression that does not compile gives none. ASSERT leaves the whole test, so the
    // dereference below needs a value and gets one, and later cases do not run.
    ASSERT_TRUE(matcher);
    EXPECT_EQ(describe(TerminalSearch::matches(*matcher, *terminal.model)), c.want);
  }
}

TEST(TerminalSearchTest, GapsReadAsSpacesAndColumnsMapToOffsets) {
  TerminalLine line;
  // Column 1 has no run and must read as a space. The wide character covers columns 3 and 4, and
  // the cluster sits in column 5.
  line.runs = {searchRun("a", 0), searchRun("b", 2), searchRun("\u6f22", 3, true), searchRun("e\u0301", 5, false, true)};
  const TerminalSearch::LineText text(line);
  EXPECT_EQ(toUTF8(text.text), "a b\u6f22e\u0301");
  // Five cells for six units: the cluster's second unit gets no offset of its own.
  EXPECT_EQ(text.offsets, (std::vector<int>{0, 1, 2, 3, 4}));
  // Pairs are {offset, column}. Columns 3 and 4 share offset 3 because one wide cell covers both;
  // column 6 is the first past the last cell.
  const std::pair<std::optional<int>, int> columns[] = {
      {0, 0}, {1, 1}, {3, 3}, {3, 4}, {4, 5}, {std::nullopt, 6}, {std::nullopt, 80}};
  for (const auto& [offset, column] : columns) EXPECT_EQ(text.offset(column), offset) << "column " << column;

  const auto ranges = TerminalSearch::Matcher::text("A B").ranges(text.text);
  ASSERT_EQ(ranges.size(), 1u);
  const auto joined = TerminalSearch::join(std::span<const TerminalLine>(&line, 1));
  // The match is units 0 to 3, through the gap, and 7 is the absolute number given to the only
  // line.
  EXPECT_EQ(TerminalSearch::spans(ranges[0], joined, 7), (std::vector<TerminalLink::Span>{{7, 0, 3}}));
  EXPECT_TRUE(TerminalSearch::LineText(TerminalLine{}).text.empty());
}

TEST(TerminalSearchTest, RowsOnALineComeInMatchOrder) {
  const TerminalMatches matches({{{{4, 6, 9}}}, {{{3, 10, 12}, {4, 0, 2}}}, {{{4, 3, 5}}}});
  std::vector<std::pair<int, int>> seen;
  for (const auto& row : matches.rows(4)) seen.emplace_back(row.match, row.span.start);
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 6}, {1, 0}, {2, 3}}));
  EXPECT_EQ(matches.rows(3).size(), 1u);
  EXPECT_TRUE(matches.rows(5).empty());
  EXPECT_TRUE(matches.rows(-1).empty());
}

// Where collation at primary strength differs from a plain case and accent
// folding; what a user sees in the find bar.
TEST(TerminalSearchTest, PrimaryStrengthFolding) {
  struct Fold {
    const char* query;
    const char* text;
    bool found;
  };
  const Fold folds[] = {
      {"strasse", "Stra\u00dfe", true},     // ß is ss at this strength
      {"\u00df", "ss", true},
      {"ae", "\u00e6", true},               // æ is ae
      {"o", "\u00f8", true},                // ø is o with a stroke
      {"\u3042", "\u30a2", true},           // hiragana finds katakana
      {"a", "\uff41", true},                // and width is ignored
      {"i", "\u0130", true},
  };
  for (const auto& f : folds) {
    // Only the presence of a match is compared, since query and text may differ in length: "ae"
    // finds the single unit æ.
    EXPECT_EQ(!TerminalSearch::Matcher::text(f.query).ranges(toUTF16(f.text)).empty(), f.found) << f.query;
  }
}

// Printable ASCII lines skip the collator; a CJK character at the end sends
// the same line through it, so both paths must give the same ranges.
TEST(TerminalSearchTest, AsciiLinesMatchAsTheCollatorDoes) {
  const std::pair<const char*, const char*> cases[] = {
      {"python", "Python PYTHON python3 pyth on"},
      {"aa", "aaaaa"},
      {"A-b", "a-B a_b a-b"},
      {" ", "a b  c"},
      {"x.y", "x.y xzy X.Y"},
      {"[z]", "[Z] z [z"},
  };
  for (const auto& [query, text] : cases) {
    const auto matcher = TerminalSearch::Matcher::text(query);
    const auto ascii = matcher.ranges(toUTF16(text));
    // Without this, two paths that both found nothing would agree and pass.
    EXPECT_FALSE(ascii.empty()) << query;
    // The extra character goes at the end so that the offsets before it stay the same.
    EXPECT_EQ(ascii, matcher.ranges(toUTF16(text) + u"\u4e00")) << query;
  }
  using Range = TerminalSearch::Range;
  // A Range is location and length, so {2, 2} ends at 4 and the fifth letter is left over.
  EXPECT_EQ(TerminalSearch::Matcher::text("aa").ranges(u"aaaaa"), (std::vector<Range>{{0, 2}, {2, 2}}));
}

}  // namespace
}  // namespace norvo::terminalkit
