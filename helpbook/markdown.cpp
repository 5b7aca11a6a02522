/*
 * Turns Markdown text into the blocks and runs the help draws, and finds a heading by its anchor.
 * parse() has cmark-gfm build a syntax tree; Converter walks its blocks, while runsOf, picturesOf
 * and tableOf copy their contents into plain values, so the tree can be freed afterwards. The
 * conversion recurses only for quotes and lists, to a depth capped by kMaxNesting; inline content
 * and containers beyond the cap go through cmark's iterator. One AnchorNames serves a whole
 * document, so the order in which headings are converted decides their numbers.
 */
#include "helpbook/markdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "helpbook/text.h"

namespace norvo::helpbook {

bool MarkdownItem::operator==(const MarkdownItem& other) const {
  return checked == other.checked && blocks == other.blocks;
}
bool MarkdownBlock::Quote::operator==(const Quote& other) const { return blocks == other.blocks; }
bool MarkdownBlock::List::operator==(const List& other) const {
  return ordered == other.ordered && start == other.start && items == other.items;
}
bool MarkdownBlock::operator==(const MarkdownBlock& other) const { return value == other.value; }

namespace {

constexpr const char* kExtensions[] = {"table", "strikethrough", "tasklist"};

// The three extensions, registered once. A build of cmark-gfm without one of
// them would show tables and task lists as plain text: stop instead.
const std::vector<cmark_syntax_extension*>& extensions() {
  static const std::vector<cmark_syntax_extension*> found = [] {
    cmark_gfm_core_extensions_ensure_registered();
    std::vector<cmark_syntax_extension*> list;
    for (const char* name : kExtensions) {
      cmark_syntax_extension* extension = cmark_find_syntax_extension(name);
      if (extension == nullptr) {
        std::fprintf(stderr, "cmark-gfm lacks its \"%s\" extension\n", name);
        std::abort();
      }
      list.push_back(extension);
    }
    return list;
  }();
  return found;
}

struct NodeFree {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct ParserFree {
  void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
struct IterFree {
  void operator()(cmark_iter* iter) const { cmark_iter_free(iter); }
};
using Node = std::unique_ptr<cmark_node, NodeFree>;
using Iter = std::unique_ptr<cmark_iter, IterFree>;

// Extensions are attached before any text is fed, since they take part in the parsing. The parser
// is freed on return; the finished tree belongs to the caller, and a cmark_node pointer taken from
// it is good only while that Node lives.
Node parseTree(std::string_view text) {
  std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
  for (cmark_syntax_extension* extension : extensions()) cmark_parser_attach_syntax_extension(parser.get(), extension);
  cmark_parser_feed(parser.get(), text.data(), text.size());
  return Node(cmark_parser_finish(parser.get()));
}

// Extension nodes are known by their type strings: the installed headers do
// not declare their node kinds.
bool isKind(cmark_node* node, const char* name) { return std::strcmp(cmark_node_get_type_string(node), name) == 0; }

std::string literal(cmark_node* node) {
  const char* text = cmark_node_get_literal(node);
  return text == nullptr ? std::string() : std::string(text);
}

// A link's destination; an empty one counts as none.
std::optional<std::string> destination(cmark_node* node) {
  const char* url = cmark_node_get_url(node);
  if (url == nullptr || *url == '\0') return std::nullopt;
  return std::string(url);
}

// cmark ends the text of a code block with a line feed. Just one is taken off, so a blank line
// written at the end of the block survives: a followed by two line feeds keeps one of them.
std::string withoutFinalLineFeed(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// These are the kinds for which cmark's iterator gives an enter event and no exit event, so the
// list has to match the library's own.
bool isLeaf(cmark_node* node) {
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_TEXT:
    case CMARK_NODE_SOFTBREAK:
    case CMARK_NODE_LINEBREAK:
    case CMARK_NODE_CODE:
    case CMARK_NODE_HTML_INLINE:
    case CMARK_NODE_CODE_BLOCK:
    case CMARK_NODE_HTML_BLOCK:
    case CMARK_NODE_THEMATIC_BREAK:
      return true;
    default:
      return false;
  }
}

// The plain text of a node's inline children, walked without recursion:
// emphasis nested a hundred thousand deep is as flat as a word.
std::string plainText(cmark_node* node) {
  std::string out;
  Iter iter(cmark_iter_new(node));
  for (cmark_event_type event; (event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
    cmark_node* current = cmark_iter_get_node(iter.get());
    if (event != CMARK_EVENT_ENTER || current == node) continue;
    switch (cmark_node_get_type(current)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_HTML_INLINE:
        out += literal(current);
        break;
      case CMARK_NODE_CODE:
        // The backticks stay in a picture's description but not in an anchor, since slug() drops
        // them.
        out += '`' + literal(current) + '`';
        break;
      case CMARK_NODE_SOFTBREAK:
        out += ' ';
        break;
      case CMARK_NODE_LINEBREAK:
        out += '\n';
        break;
      default:
        break;
    }
  }
  return out;
}

// Adds a run, merging it into the last one when their styles agree.
void append(MarkdownRuns& runs, MarkdownRun run) {
  if (run.text.empty()) return;
  if (!runs.empty()) {
    MarkdownRun& last = runs.back();
    // A soft line break splits a sentence into three leaves: "one", a space and "two" come out as
    // the single run "one two". The link is part of the comparison, so linked words do not run
    // into the plain ones beside them.
    if (last.strong == run.strong && last.emphasis == run.emphasis && last.code == run.code &&
        last.strikethrough == run.strikethrough && last.link == run.link) {
      last.text += run.text;
      return;
    }
  }
  runs.push_back(std::move(run));
}

// A run of `text` in `style`.
MarkdownRun styled(const MarkdownRun& style, std::string text) {
  MarkdownRun run = style;
  run.text = std::move(text);
  return run;
}

// Text, code spans, line breaks and inline HTML (shown as written).
void appendLeaf(MarkdownRuns& runs, cmark_node* node, const MarkdownRun& style) {
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_CODE: {
      MarkdownRun run = styled(style, literal(node));
      run.code = true;
      append(runs, std::move(run));
      break;
    }
    case CMARK_NODE_SOFTBREAK:
      append(runs, styled(style, " "));
      break;
    case CMARK_NODE_LINEBREAK:
      append(runs, styled(style, "\n"));
      break;
    default:
      append(runs, styled(style, literal(node)));
      break;
  }
}

// A picture among words: its description, else its source.
std::string pictureText(cmark_node* image) {
  std::string text = plainText(image);
  // A picture written ![](a.png) has no description and reads as a.png.
  if (text.empty()) {
    const char* url = cmark_node_get_url(image);
    text = url == nullptr ? "" : url;
  }
  return text;
}

// The runs of a paragraph's, heading's or cell's inline content: a depth-first
// walk with a stack of styles (a run's flags and link) in place of recursion.
MarkdownRuns runsOf(cmark_node* node) {
  MarkdownRuns runs;
  std::vector<MarkdownRun> styles{MarkdownRun{}};
  Iter iter(cmark_iter_new(node));
  for (cmark_event_type event; (event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
    cmark_node* current = cmark_iter_get_node(iter.get());
    if (current == node) continue;
    if (event == CMARK_EVENT_EXIT) {
      styles.pop_back();
      continue;
    }
    // A leaf brings no exit event, so nothing is pushed for it.
    if (isLeaf(current)) {
      appendLeaf(runs, current, styles.back());
      continue;
    }
    // Copied from the enclosing style, so flags add up: strong inside emphasis carries both, and
    // inside a link it keeps the link too.
    MarkdownRun style = styles.back();
    switch (cmark_node_get_type(current)) {
      case CMARK_NODE_STRONG:
        style.strong = true;
        break;
      case CMARK_NODE_EMPH:
        style.emphasis = true;
        break;
      case CMARK_NODE_LINK:
        style.link = destination(current);
        break;
      case CMARK_NODE_IMAGE:
        append(runs, styled(style, pictureText(current)));
        // Its description is spoken for: skip to its exit.
        cmark_iter_reset(iter.get(), current, CMARK_EVENT_EXIT);
        break;
      default:
        if (isKind(current, "strikethrough")) style.strikethrough = true;
        break;
    }
    styles.push_back(std::move(style));
  }
  return runs;
}

MarkdownImage imageOf(cmark_node* image, std::optional<std::string> link) {
  const char* url = cmark_node_get_url(image);
  return MarkdownImage{url == nullptr ? "" : url, plainText(image), std::move(link)};
}

bool isBlank(const std::string& text) {
  bool blank = true;
  forEachCharacter(text, [&](std::string_view, char32_t first) { blank = blank && isWhiteSpace(first); });
  return blank;
}

// The pictures of a paragraph made only of pictures (and line breaks and
// white space between them); none for any other paragraph.
std::vector<MarkdownImage> picturesOf(cmark_node* paragraph) {
  std::vector<MarkdownImage> images;
  for (cmark_node* child = cmark_node_first_child(paragraph); child != nullptr; child = cmark_node_next(child)) {
    switch (cmark_node_get_type(child)) {
      case CMARK_NODE_IMAGE:
        images.push_back(imageOf(child, std::nullopt));
        break;
      case CMARK_NODE_LINK: {
        cmark_node* only = cmark_node_first_child(child);
        // A linked picture counts only when the picture is all the link holds. A link with words
        // beside the picture, or an empty one, makes this an ordinary paragraph, and the pictures
        // gathered so far are dropped.
        if (only == nullptr || cmark_node_next(only) != nullptr || cmark_node_get_type(only) != CMARK_NODE_IMAGE) return {};
        images.push_back(imageOf(only, destination(child)));
        break;
      }
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        break;
      case CMARK_NODE_TEXT:
        // Any visible word turns the whole paragraph back into text, with its pictures shown by
        // description through runsOf.
        if (!isBlank(literal(child))) return {};
        break;
      default:
        return {};
    }
  }
  return images;
}

MarkdownAlignment alignmentOf(std::uint8_t mark) {
  switch (mark) {
    case 'c':
      return MarkdownAlignment::kCenter;
    case 'r':
      return MarkdownAlignment::kTrailing;
    default:  // 'l' and no marker
      return MarkdownAlignment::kLeading;
  }
}

MarkdownBlock tableOf(cmark_node* node) {
  MarkdownBlock::Table table;
  const std::uint16_t columns = cmark_gfm_extensions_get_table_columns(node);
  const std::uint8_t* marks = cmark_gfm_extensions_get_table_alignments(node);
  for (std::uint16_t i = 0; i < columns; ++i) table.alignments.push_back(alignmentOf(marks == nullptr ? 0 : marks[i]));
  for (cmark_node* row = cmark_node_first_child(node); row != nullptr; row = cmark_node_next(row)) {
    std::vector<MarkdownRuns> cells;
    for (cmark_node* cell = cmark_node_first_child(row); cell != nullptr; cell = cmark_node_next(cell)) {
      cells.push_back(runsOf(cell));
    }
    if (isKind(row, "table_header")) {
      table.head = std::move(cells);
    } else {
      table.rows.push_back(std::move(cells));
    }
  }
  return MarkdownBlock{std::move(table)};
}

class Converter {
 public:
  // A document's children start at depth 0. A list and its items count as one level, because
  // listOf() passes depth + 1 for what an item holds and the item itself adds nothing.
  std::vector<MarkdownBlock> blocksOf(cmark_node* parent, int depth) {
    std::vector<MarkdownBlock> blocks;
    for (cmark_node* child = cmark_node_first_child(parent); child != nullptr; child = cmark_node_next(child)) {
      add(blocks, child, depth);
    }
    return blocks;
  }

 private:
  static bool isContainer(cmark_node* node) {
    const cmark_node_type type = cmark_node_get_type(node);
    return type == CMARK_NODE_BLOCK_QUOTE || type == CMARK_NODE_LIST;
  }

  // `depth` counts the containers around `node`.
  void add(std::vector<MarkdownBlock>& blocks, cmark_node* node, int depth) {
    // This bounds the recursion from blocksOf() through add() and convert() back to blocksOf(). A
    // quote or list at the limit is not converted itself; the blocks inside it join the list of
    // the block around it, so a deeply nested paragraph still appears.
    if (isContainer(node) && depth >= kMaxNesting) {
      flatten(blocks, node);
      return;
    }
    if (auto block = convert(node, depth)) blocks.push_back(std::move(*block));
  }

  // The blocks inside a container too deep to keep, in document order and
  // without their containers, through the parser's own iterative walk.
  void flatten(std::vector<MarkdownBlock>& blocks, cmark_node* container) {
    Iter iter(cmark_iter_new(container));
    for (cmark_event_type event; (event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
      cmark_node* current = cmark_iter_get_node(iter.get());
      // Quotes, lists and items are passed through, so that the walk goes on into their children;
      // any other block is converted whole.
      if (event != CMARK_EVENT_ENTER || isContainer(current) || cmark_node_get_type(current) == CMARK_NODE_ITEM) continue;
      // No quote or list reaches convert() from here, so the fixed depth never leads to deeper
      // recursion.
      if (auto block = convert(current, kMaxNesting)) blocks.push_back(std::move(*block));
      // The insides of a converted block must not come up again, or a table's rows and a
      // paragraph's words would be added a second time as blocks of their own. The reset makes the
      // block's exit the current event, and the next call moves past it.
      cmark_iter_reset(iter.get(), current, CMARK_EVENT_EXIT);
    }
  }

  std::optional<MarkdownBlock> convert(cmark_node* node, int depth) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_PARAGRAPH: {
        auto images = picturesOf(node);
        if (!images.empty()) return MarkdownBlock{MarkdownBlock::Images{std::move(images)}};
        return MarkdownBlock{MarkdownBlock::Paragraph{runsOf(node)}};
      }
      case CMARK_NODE_HEADING: {
        // anchor() counts each call, so it runs exactly once per heading; a second call would give
        // the heading the next number.
        MarkdownBlock::Heading heading{cmark_node_get_heading_level(node), runsOf(node), anchors_.anchor(plainText(node))};
        return MarkdownBlock{std::move(heading)};
      }
      case CMARK_NODE_BLOCK_QUOTE:
        return MarkdownBlock{MarkdownBlock::Quote{blocksOf(node, depth + 1)}};
      case CMARK_NODE_LIST:
        return listOf(node, depth);
      case CMARK_NODE_CODE_BLOCK: {
        std::optional<std::string> language;
        const char* info = cmark_node_get_fence_info(node);
        int length = 0;
        int offset = 0;
        char fence = 0;
        const bool fenced = cmark_node_get_fenced(node, &length, &offset, &fence) != 0;
        // Only a fenced block can name a language; an indented one has none. The whole info string
        // is kept, so a fence opened with "sh setup" gives the language "sh setup".
        if (fenced && info != nullptr && *info != '\0') language = info;
        return MarkdownBlock{MarkdownBlock::Code{std::move(language), withoutFinalLineFeed(literal(node))}};
      }
      case CMARK_NODE_HTML_BLOCK:
        return MarkdownBlock{MarkdownBlock::Html{withoutFinalLineFeed(literal(node))}};
      case CMARK_NODE_THEMATIC_BREAK:
        return MarkdownBlock{MarkdownBlock::Rule{}};
      default:
        if (isKind(node, "table")) return tableOf(node);
        return writtenBack(node);
    }
  }

  MarkdownBlock listOf(cmark_node* node, int depth) {
    MarkdownBlock::List list;
    list.ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
    // An ordered list keeps its first number, so one written from 3 starts at 3; a bullet list
    // gets a fixed 1.
    list.start = list.ordered ? cmark_node_get_list_start(node) : 1;
    for (cmark_node* item = cmark_node_first_child(node); item != nullptr; item = cmark_node_next(item)) {
      MarkdownItem converted;
      if (isKind(item, "tasklist")) converted.checked = cmark_gfm_extensions_get_tasklist_item_checked(item);
      converted.blocks = blocksOf(item, depth + 1);
      list.items.push_back(std::move(converted));
    }
    return MarkdownBlock{std::move(list)};
  }

  // A block of a kind the help does not draw, as its Markdown text.
  static std::optional<MarkdownBlock> writtenBack(cmark_node* node) {
    // The renderer returns a malloc buffer that the caller must free, hence the std::free deleter;
    // width 0 means lines are not wrapped. trimmed points into that buffer, so the copy into
    // run.text has to happen while text lives.
    std::unique_ptr<char, decltype(&std::free)> text(cmark_render_commonmark(node, CMARK_OPT_DEFAULT, 0), &std::free);
    std::string_view trimmed = text ? std::string_view(text.get()) : std::string_view();
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!trimmed.empty() && isSpace(trimmed.front())) trimmed.remove_prefix(1);
    while (!trimmed.empty() && isSpace(trimmed.back())) trimmed.remove_suffix(1);
    if (trimmed.empty()) return std::nullopt;
    MarkdownRun run;
    run.text = std::string(trimmed);
    return MarkdownBlock{MarkdownBlock::Paragraph{{std::move(run)}}};
  }

  // Lives as long as the converter, so headings inside quotes and lists share one count with those
  // outside.
  AnchorNames anchors_;
};

// Whether `block` holds a heading with `anchor`, at any depth, walked with
// a stack of its own.
bool holds(const MarkdownBlock& block, std::string_view anchor) {
  std::vector<const MarkdownBlock*> pending{&block};
  while (!pending.empty()) {
    const MarkdownBlock* current = pending.back();
    pending.pop_back();
    if (const auto* heading = current->as<MarkdownBlock::Heading>()) {
      if (heading->anchor == anchor) return true;
    } else if (const auto* quote = current->as<MarkdownBlock::Quote>()) {
      // Pushed in reverse, because the stack gives back the last one first and the blocks should
      // come up in document order.
      for (auto it = quote->blocks.rbegin(); it != quote->blocks.rend(); ++it) pending.push_back(&*it);
    } else if (const auto* list = current->as<MarkdownBlock::List>()) {
      for (auto item = list->items.rbegin(); item != list->items.rend(); ++item) {
        for (auto it = item->blocks.rbegin(); it != item->blocks.rend(); ++it) pending.push_back(&*it);
      }
    }
  }
  return false;
}

}  // namespace

// Lowercases first, then keeps letters, digits, hyphens and underscores and turns each space into
// a hyphen; the rest vanishes. "What's new?" becomes whats-new, and "A - B" becomes a---b, as runs
// of hyphens are not shortened. A heading of punctuation such as "?!" gives an empty name.
std::string AnchorNames::slug(std::string_view text) {
  std::string out;
  forEachCharacter(lowercase(text), [&](std::string_view character, char32_t first) {
    if (first == ' ') {
      out += '-';
    } else if (first == '-' || first == '_' || isAlphabetic(first) || isNumeric(first)) {
      out += character;
    }
  });
  return out;
}

std::string AnchorNames::anchor(std::string_view headingText) {
  std::string base = slug(headingText);
  auto [entry, fresh] = used.try_emplace(base, 0);
  // The count goes by the bare name: the first "Part" gets part with taken at 0, the second part-1
  // with taken at 1, the third part-2. try_emplace leaves a count that is already there alone.
  const int taken = entry->second++;
  return taken == 0 ? base : base + "-" + std::to_string(taken);
}

std::vector<MarkdownBlock> MarkdownDocument::parse(std::string_view text) {
  Node document = parseTree(text);
  if (!document) return {};
  return Converter().blocksOf(document.get(), 0);
}

std::optional<std::size_t> MarkdownDocument::blockIndex(std::string_view anchor,
                                                        const std::vector<MarkdownBlock>& blocks) {
  if (!anchor.empty() && anchor.front() == '#') anchor.remove_prefix(1);
  // #Caf%C3%A9 loses its #, is decoded and lowercased to café. Text that cannot be decoded is
  // searched for as written, in lower case.
  const std::string target = lowercase(percentDecoded(anchor).value_or(std::string(anchor)));
  // A bare # names no heading, and this keeps it from matching one whose slug is empty.
  if (target.empty()) return std::nullopt;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // For a heading inside a quote or list the result is the index of the top-level block around
    // it, not a position within that block.
    if (holds(blocks[i], target)) return i;
  }
  return std::nullopt;
}

}  // namespace norvo::helpbook
