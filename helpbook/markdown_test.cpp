/*
 * Checks the parser's values, the headings' anchors and the lookup of a block by anchor. Most
 * tests are tables of Markdown and expected values: each case is parsed and compared with blocks
 * put together by the small helpers run(), paragraph() and image(). The comparisons use the value
 * types' own equality, so a difference in style, link, nesting or anchor is a failure. The last
 * tests build their input by repetition and follow the result down to its innermost block, to pin
 * the nesting limit and show that text beyond it survives.
 */
#include "helpbook/markdown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norvo::helpbook {
namespace {

using Block = MarkdownBlock;

// A run whose style is spelled by letters: s strong, e emphasis, c code,
// x strikethrough.
MarkdownRun run(std::string text, std::string_view style = "", std::optional<std::string> link = std::nullopt) {
  MarkdownRun r;
  r.text = std::move(text);
  r.strong = style.find('s') != std::string_view::npos;
  r.emphasis = style.find('e') != std::string_view::npos;
  r.code = style.find('c') != std::string_view::npos;
  r.strikethrough = style.find('x') != std::string_view::npos;
  // No link and a link to "" are different values to the comparison, so the default has to be none
  // and not an empty string.
  r.link = std::move(link);
  return r;
}

Block paragraph(MarkdownRuns runs) { return Block{Block::Paragraph{std::move(runs)}}; }

MarkdownImage image(std::string source, std::string alt, std::optional<std::string> link = std::nullopt) {
  return MarkdownImage{std::move(source), std::move(alt), std::move(link)};
}

// The anchors of every heading, at any depth, in document order.
void collectAnchors(const std::vector<Block>& blocks, std::vector<std::string>& out) {
  // The walk recurses once for each quote or list, so parse()'s nesting limit bounds its depth as
  // well. Block kinds that are not tested for here hold no further blocks.
  for (const Block& block : blocks) {
    if (const auto* heading = block.as<Block::Heading>()) out.push_back(heading->anchor);
    if (const auto* quote = block.as<Block::Quote>()) collectAnchors(quote->blocks, out);
    if (const auto* list = block.as<Block::List>()) {
      for (const MarkdownItem& item : list->items) collectAnchors(item.blocks, out);
    }
  }
}

// The expected vectors fix where runs split as well as what they say. Neighbours with the same
// style and link are one run: in `**a *b [c](u)* d**`, "b " and "c" share strong and emphasis yet
// stay apart because of the link, while `[x]() y` is the single run "x y", as an empty destination
// counts as no link.
TEST(MarkdownRuns, InlineConversionAndMerging) {
  struct Case {
    const char* markdown;
    MarkdownRuns runs;
  } cases[] = {
      {"a *b* c", {run("a "), run("b", "e"), run(" c")}},
      // A plain line end is a space inside the one run; a hard break a line feed.
      {"one\ntwo", {run("one two")}},
      {"one  \ntwo", {run("one\ntwo")}},
      {"one\\\ntwo", {run("one\ntwo")}},
      // Inline HTML shows as text and merges with the words around it.
      {"a <b>x</b> c", {run("a <b>x</b> c")}},
      {"**a *b [c](u)* d**", {run("a ", "s"), run("b ", "se"), run("c", "se", "u"), run(" d", "s")}},
      {"`ls -l` and ~~gone~~", {run("ls -l", "c"), run(" and "), run("gone", "x")}},
      {"[x]() y", {run("x y")}},
      // No autolink extension: bare addresses stay text; angle brackets link.
      {"see www.example.com or https://example.org", {run("see www.example.com or https://example.org")}},
      {"<https://example.org>", {run("https://example.org", "", "https://example.org")}},
      // No smart punctuation.
      {"a -- b --- c... \"q\" 'r'", {run("a -- b --- c... \"q\" 'r'")}},
      // Pictures among words are the runs of their descriptions, else sources.
      {"![alt](p.png) word", {run("alt word")}},
      {"![](p.png) word", {run("p.png word")}},
      {"![]() word", {run(" word")}},
      {"![*big* cat](c.png) x", {run("big cat x")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markdown);
    const auto blocks = MarkdownDocument::parse(c.markdown);
    // The two assertions guard the index and the pointer used below. A failed one leaves the whole
    // test, so the cases after it do not run; a failed EXPECT_EQ lets them go on.
    ASSERT_EQ(blocks.size(), 1u);
    const auto* p = blocks[0].as<Block::Paragraph>();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->runs, c.runs);
  }
}

TEST(MarkdownBlocks, Pictures) {
  struct Case {
    const char* markdown;
    std::vector<Block> blocks;
  } cases[] = {
      {"![a](1.png)\n![b](2.png)", {Block{Block::Images{{image("1.png", "a"), image("2.png", "b")}}}}},
      {"![a](1.png)  \n![b](2.png)", {Block{Block::Images{{image("1.png", "a"), image("2.png", "b")}}}}},
      {"[![a](1.png)](https://x.org)", {Block{Block::Images{{image("1.png", "a", "https://x.org")}}}}},
      {"[![a](1.png) more](https://x.org)", {paragraph({run("a more", "", "https://x.org")})}},
      {"![a](1.png) word", {paragraph({run("a word")})}},
      {"![]()", {Block{Block::Images{{image("", "")}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markdown);
    EXPECT_EQ(MarkdownDocument::parse(c.markdown), c.blocks);
  }
}

// The expectations hold several rules. An ordered list starts at its first marker's number (3 for
// "3. a"), while a bullet list keeps 1. Code loses one final line feed, so the blank line inside
// the fence leaves "x\n". A table row shorter than the header is filled up with empty cells: "| 5
// |" becomes 5 and three empty ones.
TEST(MarkdownBlocks, ListsCodeTablesAndTheRest) {
  auto item = [](std::optional<bool> checked, const char* text) {
    return MarkdownItem{checked, {paragraph({run(text)})}};
  };
  struct Case {
    const char* markdown;
    std::vector<Block> blocks;
  } cases[] = {
      {"", {}},
      {"\n\n  \n", {}},
      {"3. a\n4. b", {Block{Block::List{true, 3, {item(std::nullopt, "a"), item(std::nullopt, "b")}}}}},
      {"* a", {Block{Block::List{false, 1, {item(std::nullopt, "a")}}}}},
      {"- [x] done\n- [ ] open\n- plain",
       {Block{Block::List{false, 1, {item(true, "done"), item(false, "open"), item(std::nullopt, "plain")}}}}},
      {"1. [x] a\n2. [ ] b", {Block{Block::List{true, 1, {item(true, "a"), item(false, "b")}}}}},
      {"```\nx\n\n```", {Block{Block::Code{std::nullopt, "x\n"}}}},
      {"```sh\nls\n```", {Block{Block::Code{"sh", "ls"}}}},
      {"    indented\n", {Block{Block::Code{std::nullopt, "indented"}}}},
      {"<div>\nhi\n</div>\n", {Block{Block::Html{"<div>\nhi\n</div>"}}}},
      {"---", {Block{Block::Rule{}}}},
      {"Title\n===", {Block{Block::Heading{1, {run("Title")}, "title"}}}},
      {"> a\n>\n> ## B",
       {Block{Block::Quote{{paragraph({run("a")}), Block{Block::Heading{2, {run("B")}, "b"}}}}}}},
      {"| a | *b* | c | d |\n|:--|:-:|--:|---|\n| 1 | 2 | 3 | 4 |\n| 5 |",
       {Block{Block::Table{
           {MarkdownAlignment::kLeading, MarkdownAlignment::kCenter, MarkdownAlignment::kTrailing,
            MarkdownAlignment::kLeading},
           {{run("a")}, {run("b", "e")}, {run("c")}, {run("d")}},
           {{{run("1")}, {run("2")}, {run("3")}, {run("4")}}, {{run("5")}, {}, {}, {}}}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markdown);
    EXPECT_EQ(MarkdownDocument::parse(c.markdown), c.blocks);
  }
}

// Numbering goes by slug, not by the anchors already given. For "x", "x", "x 1", "x-1" the slugs
// are x, x, x-1 and x-1: the second x becomes "x-1", the third heading is the first with slug
// "x-1" and takes it bare, and the fourth gets "x-1-1". An empty slug is counted the same way,
// hence "" and "-1".
TEST(AnchorNames, HeadingsInDocumentOrder) {
  struct Case {
    const char* markdown;
    std::vector<std::string> anchors;
  } cases[] = {
      {"# Getting Started\n# Getting Started\n# Getting started!",
       {"getting-started", "getting-started-1", "getting-started-2"}},
      {"# !!!\n# ?.?", {"", "-1"}},
      {"# Using `ssh` keys", {"using-ssh-keys"}},
      {"# two  spaces", {"two--spaces"}},
      {"# snake_case and-hyphen", {"snake_case-and-hyphen"}},
      // Tabs, other spaces and symbols are dropped; letters and digits of any
      // script stay, a decomposed accent with its letter.
      {"# a\tb\u00A0c ✓", {"abc-"}},
      {"# \u00C9cran e\u0301t\u00E9 \u0663\u0664 \u00BD", {"\u00E9cran-e\u0301t\u00E9-\u0663\u0664-\u00BD"}},
      // One set of names across quotes and lists.
      {"# A\n> # A\n- # A", {"a", "a-1", "a-2"}},
      // A numbered anchor may meet a later heading's slug; both keep it.
      {"# x\n# x\n# x 1\n# x-1", {"x", "x-1", "x-1", "x-1-1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markdown);
    std::vector<std::string> anchors;
    collectAnchors(MarkdownDocument::parse(c.markdown), anchors);
    EXPECT_EQ(anchors, c.anchors);
  }
}

// The six blocks are Intro 0, the text 1, Getting Started 2, the quote 3, the list 4 and Écran 5.
// A heading inside a container answers with the container's index. The argument is decoded and
// lowercased but not made into a slug, so "getting started" with a space finds nothing, and a
// broken escape such as "%zz" gives none.
TEST(MarkdownDocument, BlockIndex) {
  const auto blocks = MarkdownDocument::parse(
      "# Intro\n\ntext\n\n## Getting Started\n\n> ## Quoted\n\n- item\n\n  ## In List\n\n## \u00C9cran\n");
  ASSERT_EQ(blocks.size(), 6u);
  struct Case {
    const char* anchor;
    std::optional<std::size_t> index;
  } cases[] = {
      {"getting-started", 2},
      {"#getting-started", 2},
      {"GETTING-Started", 2},
      {"getting%2Dstarted", 2},
      {"%C3%A9cran", 5},
      {"\u00C9CRAN", 5},
      {"getting started", std::nullopt},
      {"getting%20started", std::nullopt},
      {"quoted", 3},
      {"in-list", 4},
      {"", std::nullopt},
      {"#", std::nullopt},
      {"%zz", std::nullopt},
      {"nowhere", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.anchor);
    EXPECT_EQ(MarkdownDocument::blockIndex(c.anchor, blocks), c.index);
  }
  // With no blocks at all the answer is none, even for an anchor that the document above has.
  EXPECT_EQ(MarkdownDocument::blockIndex("intro", {}), std::nullopt);
}

// The containers on the first-child path down from `block`, and the block
// at its end.
std::pair<int, const Block*> depthOf(const Block& top) {
  int depth = 0;
  const Block* block = &top;
  for (;;) {
    // A list and its first item count as one level together, which is how kMaxNesting counts
    // quotes and lists.
    const std::vector<Block>* inner = nullptr;
    if (const auto* quote = block->as<Block::Quote>()) inner = &quote->blocks;
    if (const auto* list = block->as<Block::List>()) {
      // Leaves the loop before front() is called on a list without items; the empty list is then
      // the end of the path.
      if (list->items.empty()) break;
      inner = &list->items.front().blocks;
    }
    if (inner == nullptr || inner->empty()) break;
    ++depth;
    block = &inner->front();
  }
  // The pointer leads into `top`, so it is valid only while the caller keeps the parsed blocks
  // unchanged.
  return {depth, block};
}

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Each marker is tried exactly at the limit or far past it, and ">" and "- " also one level over.
// "> - " opens two containers a time, so 50,000 repeats make 100,000 levels. The heading has to
// come out innermost in every case, with its anchor intact and still found through block 0.
TEST(MarkdownDocument, NestingStopsAtTheLimitAndKeepsTheText) {
  struct Case {
    std::string marker;
    int levels;
    int depth;
  } cases[] = {
      {">", kMaxNesting, kMaxNesting},
      {">", kMaxNesting + 1, kMaxNesting},
      {"- ", kMaxNesting, kMaxNesting},
      {"- ", kMaxNesting + 1, kMaxNesting},
      {">", 100000, kMaxNesting},
      {"- ", 100000, kMaxNesting},
      {"1. ", 100000, kMaxNesting},
      {"> - ", 50000, kMaxNesting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker + " x " + std::to_string(c.levels));
    const auto blocks = MarkdownDocument::parse(repeated(c.marker, c.levels) + " ## Deep\n");
    ASSERT_EQ(blocks.size(), 1u);
    const auto [depth, innermost] = depthOf(blocks[0]);
    EXPECT_EQ(depth, c.depth);
    const auto* heading = innermost->as<Block::Heading>();
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->anchor, "deep");
    EXPECT_EQ(MarkdownDocument::blockIndex("deep", blocks), 0u);
  }
}

TEST(MarkdownDocument, DeepContentPastTheLimitStaysInOrder) {
  // Two levels past the limit: the inner quote's paragraphs and the list's
  // items join the deepest kept quote, around the paragraph beside them.
  const std::string deep = repeated(">", kMaxNesting + 1);
  const auto blocks = MarkdownDocument::parse(deep + " a\n" + deep + "\n" + deep + "> b\n" + deep + "\n" + deep +
                                              " - c\n" + deep + " - d\n");
  // at() throws when parsing gave no blocks, which fails the test instead of reading outside the
  // vector.
  const auto [depth, innermost] = depthOf(blocks.at(0));
  EXPECT_EQ(depth, kMaxNesting);
  // Walk back up one level to read the siblings of the innermost block.
  const Block* holder = &blocks[0];
  // Starts on the first quote and takes kMaxNesting - 1 steps, 31 for a limit of 32, to land on
  // the deepest quote that is kept. Stopping there, one level above the innermost block, shows all
  // of its siblings.
  for (int i = 1; i < kMaxNesting; ++i) holder = &holder->as<Block::Quote>()->blocks.front();
  const auto* quote = holder->as<Block::Quote>();
  ASSERT_NE(quote, nullptr);
  // Comparing the whole vector also proves that no quote or list is left among the four
  // paragraphs.
  EXPECT_EQ(quote->blocks, (std::vector<Block>{paragraph({run("a")}), paragraph({run("b")}), paragraph({run("c")}),
                                               paragraph({run("d")})}));
  (void)innermost;
}

// Parsing has to come back from 100,000 emphasis marks and 50,000 brackets on either side of a
// letter. How the marks are divided into styles is left open.
TEST(MarkdownDocument, DeepInlineNesting) {
  const auto blocks = MarkdownDocument::parse(repeated("*", 100000) + "x" + repeated("*", 100000) + " " +
                                              repeated("[", 50000) + "y" + repeated("]", 50000));
  ASSERT_EQ(blocks.size(), 1u);
  const auto* p = blocks[0].as<Block::Paragraph>();
  ASSERT_NE(p, nullptr);
  std::string text;
  // The runs are joined first because the letters may fall in any of them.
  for (const MarkdownRun& r : p->runs) text += r.text;
  EXPECT_NE(text.find('x'), std::string::npos);
  EXPECT_NE(text.find('y'), std::string::npos);
}

}  // namespace
}  // namespace norvo::helpbook
