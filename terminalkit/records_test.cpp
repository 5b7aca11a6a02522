/*
 * Checks how records are made from messages and how they compare, hash and answer column queries.
 * Messages are written in protobuf text format and parsed, so the conversions run on real message
 * objects. The column tests instead build runs by hand, which means their column and cell numbers
 * must fit together as TerminalLine::from would have set them.
 */
#include "terminalkit/records.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <unordered_set>

namespace norvo::terminalkit {
namespace {

// Builds a message from text format. Bad text records a failure that shows the text, and the
// message is returned regardless.
template <class T>
T parse(const std::string& text) {
  T message;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &message)) << text;
  return message;
}

TEST(TerminalColorRecord, FromMessage) {
  struct Case {
    const char* message;
    std::optional<TerminalColor> want;
  } cases[] = {
      {"index: 7", TerminalColor::index(7)},
      {"index: 300", TerminalColor::index(255)},
      {"rgb: 0xAB123456", TerminalColor::rgb(0x123456)},
      {"rgb: 0", TerminalColor::rgb(0)},
      {"", std::nullopt},
  };
  // Index 300 is clamped to 255, and rgb 0xAB123456 loses its top byte. An rgb of 0 is still a
  // colour, black, while the empty message has no kind and gives none.
  for (const auto& c : cases) {
    EXPECT_EQ(TerminalColor::from(parse<v1::TerminalColor>(c.message)), c.want) << c.message;
  }
  // Kinds differ even where the values agree, for equality and hash input alike.
  EXPECT_NE(TerminalColor::index(5), TerminalColor::rgb(5));
  // The kind is fed before the value, and Hasher starts from a fixed state, so this inequality
  // gives the same outcome on each run.
  EXPECT_NE(std::hash<TerminalColor>()(TerminalColor::index(5)), std::hash<TerminalColor>()(TerminalColor::rgb(5)));
}

TEST(TerminalStyleRecord, FromMessageKeepsUnknownBitsAndDefaultsUnknownUnderlines) {
  // Flags 0x205 is 512 + 4 + 1: italic, bold and one bit without a name here, which must survive
  // the conversion. Underline 9 lies outside 0 to 5.
  auto style = TerminalStyle::from(parse<v1::TerminalStyle>(
      "foreground { rgb: 0x102030 } underline_color {} flags: 0x205 underline: 9 link: \"https://x\""));
  EXPECT_EQ(style.foreground, TerminalColor::rgb(0x102030));
  EXPECT_EQ(style.background, std::nullopt);
  EXPECT_EQ(style.underlineColor, std::nullopt);  // a colour without a kind
  EXPECT_EQ(style.flags.rawValue, 0x205u);
  // contains asks for all the given bits at once, not for one of them.
  EXPECT_TRUE(style.flags.contains({TerminalStyle::Flags::kBold, TerminalStyle::Flags::kItalic}));
  EXPECT_EQ(style.underline, TerminalStyle::Underline::kNone);
  EXPECT_EQ(style.link, "https://x");

  EXPECT_EQ(TerminalStyle::from(parse<v1::TerminalStyle>("underline: TERMINAL_UNDERLINE_CURLY")).underline,
            TerminalStyle::Underline::kCurly);
  // 5 is the last valid kind; 6 and -1 are the nearest values outside the range.
  EXPECT_EQ(TerminalStyle::underlineFrom(5), TerminalStyle::Underline::kDashed);
  EXPECT_EQ(TerminalStyle::underlineFrom(6), std::nullopt);
  EXPECT_EQ(TerminalStyle::underlineFrom(-1), std::nullopt);
}

TEST(TerminalStyleRecord, EqualStylesHashAlikeAndEveryFieldCounts) {
  const TerminalStyle base{TerminalColor::index(1), std::nullopt, std::nullopt, {}, TerminalStyle::Underline::kNone, ""};
  // Entry 0 stays the base, and each of the other six changes exactly one field.
  std::vector<TerminalStyle> variants(7, base);
  variants[1].foreground = TerminalColor::rgb(1);
  variants[2].background = TerminalColor::index(1);
  variants[3].underlineColor = TerminalColor::index(1);
  variants[4].flags = TerminalStyle::Flags::kBold;
  variants[5].underline = TerminalStyle::Underline::kSingle;
  variants[6].link = "a";
  std::unordered_set<TerminalStyle> set(variants.begin(), variants.end());
  // A set drops only elements that compare equal, so a size of 7 shows that equality looks at each
  // of the six fields. A hash collision alone could not lower the count.
  EXPECT_EQ(set.size(), variants.size());
  TerminalStyle copy = base;
  EXPECT_EQ(copy, base);
  EXPECT_EQ(std::hash<TerminalStyle>()(copy), std::hash<TerminalStyle>()(base));
  // The background moved into the foreground's place is another style.
  TerminalStyle swapped;
  // Both styles hold the same single colour, so only the presence marks and the order of feeding
  // tell their hashes apart.
  swapped.background = TerminalColor::index(1);
  EXPECT_NE(std::hash<TerminalStyle>()(swapped), std::hash<TerminalStyle>()(base));
}

TEST(TerminalStyleRecord, FlagSetOperations) {
  using F = TerminalStyle::Flags;
  // As numbers, a is 1 + 4 = 5 and b is 4 + 16 = 20, so the union is 21, the intersection 4, a
  // without b 1, and the symmetric difference 17.
  const F a{F::kBold, F::kItalic};
  const F b{F::kItalic, F::kInverse};
  EXPECT_EQ(a.unionWith(b), (F{F::kBold, F::kItalic, F::kInverse}));
  EXPECT_EQ(a.intersection(b), F::kItalic);
  EXPECT_EQ(a.subtracting(b), F::kBold);
  EXPECT_EQ(a.symmetricDifference(b), (F{F::kBold, F::kInverse}));
  EXPECT_TRUE(F(F::kItalic).isSubset(a));
  EXPECT_FALSE(b.isSubset(a));
  EXPECT_TRUE(a.isDisjoint(F::kHighlight));
  F c = a;
  c.insert(F::kHighlight);
  c.remove(F::kBold);
  // Starting from 5, inserting 256 gives 261 and removing 1 leaves 260.
  EXPECT_EQ(c.rawValue, 4u + 256u);
  EXPECT_TRUE(F().isEmpty());
}

TEST(TerminalMarkRecord, FromMessage) {
  auto mark = TerminalMark::from(parse<v1::TerminalMark>(
      "prompt: true output: true output_column: 4 command: \"ls\" directory: \"/tmp\" end { column: 2 duration_ms: 1500 }"));
  EXPECT_TRUE(mark.prompt && mark.output);
  EXPECT_EQ(mark.outputColumn, 4);
  EXPECT_EQ(mark.command, "ls");
  EXPECT_EQ(mark.directory, "/tmp");
  ASSERT_TRUE(mark.end);
  // The message has no exit code, so it stays absent, and 1500 ms becomes 1.5 s, which a double
  // holds exactly.
  EXPECT_EQ(*mark.end, (TerminalCommandEnd{2, std::nullopt, 1.5}));

  auto zero = TerminalMark::from(parse<v1::TerminalMark>("end { exit_code: 0 }"));
  ASSERT_TRUE(zero.end);
  EXPECT_EQ(zero.end->exitCode, 0);  // a reported 0, not an absent code
  EXPECT_EQ(zero.end->duration, std::nullopt);
  EXPECT_FALSE(TerminalMark::from(parse<v1::TerminalMark>("prompt: true")).end);
}

TEST(TerminalLineRecord, FromMessagePlacesRunsAndMapsStyles) {
  // Run style k picks map[k - 1]: style 2 gives 9, style 1 gives 7, and style 3 is beyond the map
  // and gives 0.
  const int map[] = {7, 9};
  auto line = TerminalLine::from(parse<v1::TerminalLine>(R"(
      runs { text: "ab" style: 2 }
      runs { text: "世界" wide: true style: 3 }
      runs { text: "" style: 1 }
      runs { text: "e\u0301" cluster: true }
      runs { text: "" cluster: true style: 1 }
      wrapped: true mark { prompt: true })"),
                                 map);
  // This must stop the test on failure, because the loop below indexes four runs.
  ASSERT_EQ(line.runs.size(), 4u);  // the empty run that is no cluster is dropped
  struct Want {
    // Each column is the previous column plus the previous width: 0 + 2 = 2, 2 + 4 = 6, 6 + 1 = 7.
    // The e with its combining accent is two scalars but one cell, being a cluster.
    int column, cells, width, style;
  } want[] = {{0, 2, 2, 9}, {2, 2, 4, 0}, {6, 1, 1, 0}, {7, 1, 1, 7}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(line.runs[i].column, want[i].column) << i;
    EXPECT_EQ(line.runs[i].cells, want[i].cells) << i;
    EXPECT_EQ(line.runs[i].width(), want[i].width) << i;
    EXPECT_EQ(line.runs[i].style, want[i].style) << i;
  }
  // The last run, an empty cluster at column 7, still adds its one cell.
  EXPECT_EQ(line.width(), 8);
  EXPECT_TRUE(line.wrapped);
  ASSERT_TRUE(line.mark);
  EXPECT_TRUE(line.mark->prompt);

  // Lines are values: a copy's mark is its own, and lines without marks are equal.
  TerminalLine copy = line;
  copy.mark->command = "changed";
  EXPECT_TRUE(line.mark->command.empty());
  // Boxed compares the values it holds, not the pointers, so the changed command makes the marks
  // differ.
  EXPECT_FALSE(copy.mark == line.mark);
  copy.mark.reset();
  EXPECT_TRUE(copy.mark == std::nullopt);
  EXPECT_TRUE(copy.mark == TerminalLine{}.mark);
}

TEST(TerminalLineRecord, CharacterUnderAColumn) {
  TerminalLine line;
  // The fields are text, style, wide, cluster, column, cells. The last run is a wide cluster: one
  // cell but two columns, 6 and 7.
  line.runs = {{"世界", 0, true, false, 0, 2}, {"ab", 0, false, false, 4, 2}, {"e\u0301", 0, true, true, 6, 1}};
  struct Case {
    int column;
    TerminalLine::Character want;
  } cases[] = {
      {0, {"世", 0, 2}}, {1, {"世", 0, 2}}, {3, {"界", 2, 2}}, {4, {"a", 4, 1}},
      {5, {"b", 5, 1}},  {7, {"e\u0301", 6, 2}}, {8, {"", 8, 1}}, {-1, {"", -1, 1}},
  };
  // Column 3 falls in the right half of the second wide character, so the answer begins at 2.
  // Columns 8 and -1 lie outside the runs and return the asked column with empty text.
  for (const auto& c : cases) EXPECT_EQ(line.run(c.column), c.want) << c.column;

  TerminalLine wideOnly;
  wideOnly.runs = {{"世界", 0, true, false, 0, 2}};
  // Column 3 is the last one the run covers, and 4 is the first past its end.
  EXPECT_EQ(wideOnly.run(3), (TerminalLine::Character{"界", 2, 2}));
  EXPECT_EQ(wideOnly.run(4), (TerminalLine::Character{"", 4, 1}));
  EXPECT_EQ(TerminalLine{}.run(9), (TerminalLine::Character{"", 9, 1}));
}

TEST(TerminalLineRecord, TextBetweenColumns) {
  TerminalLine narrow;
  narrow.runs = {{"abcde   ", 0, false, false, 0, 8}};
  TerminalLine mixed;
  // The runs cover columns 0 to 1, 2 to 5, 6 to 9 and 10, with the tab in column 8.
  mixed.runs = {{"ab", 0, false, false, 0, 2}, {"世界", 0, true, false, 2, 2}, {"  \t ", 0, false, false, 6, 4},
                {"x", 0, false, false, 10, 1}};
  TerminalLine cluster;
  cluster.runs = {{"hello", 0, false, false, 0, 5}, {"👍🏽", 0, true, true, 5, 1}};
  struct Case {
    const TerminalLine* line;
    int from, to;
    std::string want;
  };
  // The cases hold pointers to lines, so the blank line needs a name and must outlive them.
  const TerminalLine blank;
  const Case cases[] = {
      {&narrow, 0, kEndOfLine, "abcde"},
      {&narrow, 3, 4, "d"},
      {&narrow, 6, kEndOfLine, ""},
      {&mixed, 3, kEndOfLine, "界  \t x"},  // 世 began before column 3
      {&mixed, 2, 4, "世"},
      {&mixed, 0, 9, "ab世界  \t"},          // a tab is not a space
      {&cluster, 5, kEndOfLine, "👍🏽"},
      {&cluster, 6, kEndOfLine, ""},       // a cluster that began before 6 adds nothing
      {&cluster, 0, 5, "hello"},
      {&blank, 0, kEndOfLine, ""},
  };
  // Ranges exclude their end: 0 to 9 on the mixed line stops after the tab. Trimming halts at that
  // tab, so the two spaces before it remain.
  for (const auto& c : cases) EXPECT_EQ(c.line->text(c.from, c.to), c.want) << c.from << ".." << c.to;
  EXPECT_EQ(TerminalLine{}.width(), 0);
}

TEST(TerminalIDRecord, TextIsTheDecimalValue) {
  EXPECT_EQ(TerminalID{42}.text(), "42");
  // The largest 64-bit value shows that the text is made from the unsigned number; as a signed one
  // it would read -1.
  EXPECT_EQ(TerminalID{18446744073709551615ull}.text(), "18446744073709551615");
  EXPECT_EQ(TerminalID{42}, TerminalID{42});
  EXPECT_EQ(std::hash<TerminalID>()(TerminalID{42}), std::hash<TerminalID>()(TerminalID{42}));
}

}  // namespace
}  // namespace norvo::terminalkit
