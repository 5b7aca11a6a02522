/*
 * Feeds terminal output through a Rig and checks the two effects of a trigger: the records
 * gathered in r.triggered and the highlight attribute on cells. Triggers are set before the output
 * they should match, because a line is matched only when a line feed finishes it. Expected
 * highlight strings have one character per column, so an index in them is a cell's column.
 */
#include <re2/re2.h>

#include <gtest/gtest.h>

#include "engine/term/osc_test_support.h"
#include "engine/term/trigger.h"

namespace norvo::term {
namespace {

using testing::Rig;

using testing::osc;

Trigger trigger(std::string id, std::string_view pattern, bool highlight = true, bool notify = true) {
  auto t = compileTrigger(std::move(id), pattern, highlight, notify);
  EXPECT_TRUE(t.has_value()) << pattern;
  return *t;
}

// Which cells of a row carry the highlight: "x" for yes, "." for no.
std::string highlights(Rig& r, int64_t row) {
  std::string s;
  for (int64_t x = 0; x < r.term().columns(); ++x) s += (r.styleAt(row, x).attrs & kAttrHighlight) != 0 ? 'x' : '.';
  return s;
}

TEST(Triggers, WrappedLineIsMatchedOnceAsOneText) {
  Rig r(10, 6);
  r.term().setTriggers({trigger("err", "ERROR: [a-z]+")});
  // The match covers bytes 7 to 21: columns 7 to 9 of row 0, all of row 1 and columns 0 and 1 of
  // row 2.
  r << "abcdefgERROR: diskfull now";  // 26 characters over three rows
  EXPECT_TRUE(r.triggered.empty()) << "no line feed yet";
  const uint64_t before = r.term().line(1).version;
  r << "\r\n";
  ASSERT_EQ(r.triggered.size(), 1u);
  EXPECT_EQ(r.triggered[0].id, "err");
  EXPECT_EQ(r.triggered[0].line, "abcdefgERROR: diskfull now");
  EXPECT_EQ(highlights(r, 0), ".......xxx");
  EXPECT_EQ(highlights(r, 1), "xxxxxxxxxx");
  EXPECT_EQ(highlights(r, 2), "xx........");
  EXPECT_NE(r.term().line(1).version, before) << "highlighted rows get a new stamp";
  // checkTriggers stamps the highlighted rows first and copies version to checked last; in the
  // other order the new stamp would make the line look rewritten.
  EXPECT_EQ(r.term().line(2).checked, r.term().line(2).version) << "the highlight does not cause a second check";
}

TEST(Triggers, OnlyTheLast64RowsOfALogicalLine) {
  Rig r(4, 80);
  r.term().setTriggers({trigger("x", "x", false)});
  // The walk back from row 69 stops at row 6, which leaves 64 rows of 4 bytes.
  r << std::string(70 * 4, 'x') << "\r\n";
  ASSERT_EQ(r.triggered.size(), 1u);
  EXPECT_EQ(r.triggered[0].line.size(), 64u * 4);
}

TEST(Triggers, LogicalLineStartedInTheHistory) {
  Rig r(5, 3);
  r.term().setTriggers({trigger("start", "^a"), trigger("rest", "^fgh")});
  // By the time of the line feed "abcde" has scrolled off, and the walk back stops at screen row
  // 0, so ^ matches before "f".
  r << "abcdefghijklmnopqrst\r\n";  // four rows on a three-row screen
  ASSERT_EQ(r.triggered.size(), 1u);
  EXPECT_EQ(r.triggered[0].id, "rest");
  EXPECT_EQ(r.triggered[0].line, "fghijklmnopqrst");
}

TEST(Triggers, PromptLinesAreNeverMatched) {
  Rig r;
  r.term().setTriggers({trigger("e", "error")});
  // The prompt mark is looked up on the logical line's first row, so the typed "error" is skipped
  // and the output row below is matched.
  r << osc("133;A") << "$ " << osc("133;B") << "echo error\r\n" << osc("133;C") << "error\r\n";
  ASSERT_EQ(r.triggered.size(), 1u);
  EXPECT_EQ(highlights(r, 0).find('x'), std::string::npos);
  EXPECT_EQ(highlights(r, 1).substr(0, 6), "xxxxx.");
}

TEST(Triggers, SeveralMatchesGiveOneReport) {
  Rig r;
  r.term().setTriggers({trigger("n", "[0-9]+")});
  r << "a 1 b 22 c    \r\n";
  ASSERT_EQ(r.triggered.size(), 1u);
  EXPECT_EQ(r.triggered[0].line, "a 1 b 22 c");
  EXPECT_EQ(highlights(r, 0).substr(0, 10), "..x...xx..");
}

TEST(Triggers, UnchangedLineIsNotCheckedAgain) {
  Rig r;
  r.term().setTriggers({trigger("w", "warn", false)});
  r << "warn\r\n";
  // The version still equals checked here, so the second line feed returns before matching.
  r << "\x1bM" "\n";  // up onto the finished line, and a line feed
  EXPECT_EQ(r.triggered.size(), 1u);
  r << "\x1bM" "\rwarn again\n";
  EXPECT_EQ(r.triggered.size(), 2u) << "a rewritten line is checked again";
}

TEST(Triggers, WideAndCombinedCharacters) {
  Rig r;
  r.term().setTriggers({trigger("w", "界x"), trigger("c", "e\xcc\x81")});
  // The three bytes of 界 map to column 1; its tail in column 2 has no bytes and takes the decor
  // from the head.
  r << "a界x e\xcc\x81 \r\n";
  EXPECT_EQ(highlights(r, 0).substr(0, 8), ".xxx.x..") << "both halves of the wide character, one cluster cell";
  ASSERT_EQ(r.triggered.size(), 2u);
}

TEST(Triggers, OverlappingTriggersKeepOtherAttributes) {
  Rig r;
  r.term().setTriggers({trigger("a", "abc", true, false), trigger("b", "bcd", true, true)});
  Style bold;
  bold.attrs = kAttrBold;
  r.emu().setPen(bold);
  // "abc" has already highlighted cells 1 and 2 when "bcd" is applied, so the second trigger
  // changes only cell 3.
  r << "abcd\r\n";
  EXPECT_EQ(highlights(r, 0).substr(0, 5), "xxxx.");
  ASSERT_EQ(r.triggered.size(), 1u);
  EXPECT_EQ(r.triggered[0].id, "b");
  EXPECT_EQ(r.term().line(0).cells[1].decor, r.term().line(0).cells[2].decor);
  EXPECT_EQ(r.styleAt(0, 1).attrs, kAttrBold | kAttrHighlight);
}

TEST(Triggers, AlternateScreenAndEmptyListMatchNothing) {
  Rig r;
  r << "error\r\n";
  EXPECT_EQ(r.term().line(0).checked, 0u) << "no triggers, no check";
  r.term().setTriggers({trigger("e", "error")});
  r.emu().altScreen(true, true);
  r << "error\r\n";
  EXPECT_TRUE(r.triggered.empty());
  EXPECT_EQ(highlights(r, 0).find('x'), std::string::npos);
}

TEST(Triggers, EmptyMatchesEndAndCount) {
  Rig r;
  r.term().setTriggers({trigger("star", "x*")});
  // The matches are empty at 0 and 1, "xx" at 2 to 4 and empty at 5; the empty one at 4 touches
  // the previous match and is skipped. Empty ranges highlight no cell.
  r << "abxxc\r\n" << "\r\n";
  ASSERT_EQ(r.triggered.size(), 1u) << "an empty line has no text to match";
  EXPECT_EQ(highlights(r, 0).substr(0, 6), "..xx..");
}

TEST(Triggers, BadPatternIsReportedNotFatal) {
  auto bad = compileTrigger("t\"2", "(abc", true, true);
  ASSERT_FALSE(bad.has_value());
  // message() holds only the context with the id quoted and escaped; text() adds the compiler's
  // message.
  EXPECT_EQ(bad.error().message(), "trigger \"t\\\"2\"");
  EXPECT_EQ(bad.error().text(), "trigger \"t\\\"2\": missing ): (abc");
  EXPECT_FALSE(compilePattern("a{2,1}").has_value());
  EXPECT_TRUE(compilePattern("(?i)\\d+\\s\\w+?\\p{L}").has_value());

  Rig r;
  Trigger broken;
  broken.id = "broken";
  broken.notify = true;
  // The trigger with a null pattern comes first, to show that the loop goes on to the next one.
  r.term().setTriggers({broken, trigger("ok", "ok")});
  r << "ok\r\n";
  ASSERT_EQ(r.triggered.size(), 1u);
  EXPECT_EQ(r.triggered[0].id, "ok");
}

TEST(Triggers, DialectAnchorsAtTheTextsEnds) {
  Rig r(20, 5);
  r.term().setTriggers({trigger("end", "done$"), trigger("dot", "a.b")});
  r << "xxxxxxxxxxxxxxxxdone\r\n";  // exactly one row: not wrapped
  // The line feed splits this into the separate texts "a" and " b", so the dot has nothing to
  // join.
  r << "a\nb\r\n";
  ASSERT_EQ(r.triggered.size(), 1u);
  EXPECT_EQ(r.triggered[0].id, "end");
}

}  // namespace
}  // namespace norvo::term
