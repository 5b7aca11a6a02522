// A help document's Markdown as display values: blocks, styled runs of
// text, pictures, list items and table column alignments, with an anchor for
// every heading.
//
// The text is parsed as CommonMark with the GFM extensions "table",
// "strikethrough" and "tasklist" attached and nothing else: no autolinks (a
// bare web address stays text, `<https://…>` is a link), no smart
// punctuation, raw HTML kept. cmark-gfm's node tree is then converted into
// the values below, one parse per document; the values never change after.
//
// Depth: containers (quotes and lists) nest at most kMaxNesting deep. The
// blocks of a container deeper than that join the container around it, in
// order, so a hostile document nesting 100,000 quotes neither loses its text
// nor makes a tree whose copies, comparisons or destruction would exhaust the
// stack.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace norvo::helpbook {

// How many quotes and lists may hold one another.
inline constexpr int kMaxNesting = 32;

// A piece of text in one style; `link` is the destination of the link it
// belongs to.
struct MarkdownRun {
  std::string text;
  bool strong = false;
  bool emphasis = false;
  bool code = false;
  bool strikethrough = false;
  std::optional<std::string> link;

  bool operator==(const MarkdownRun&) const = default;
};
using MarkdownRuns = std::vector<MarkdownRun>;

// A picture: its source (empty when none), its description as plain text,
// and the destination of a link around it.
struct MarkdownImage {
  std::string source;
  std::string alt;
  std::optional<std::string> link;

  bool operator==(const MarkdownImage&) const = default;
};

enum class MarkdownAlignment { kLeading, kCenter, kTrailing };

struct MarkdownBlock;

// One list item: whether it is a task done (true), an open task (false) or
// an ordinary item (none), and its blocks.
struct MarkdownItem {
  std::optional<bool> checked;
  std::vector<MarkdownBlock> blocks;

  bool operator==(const MarkdownItem& other) const;
};

struct MarkdownBlock {
  struct Paragraph {
    MarkdownRuns runs;
    bool operator==(const Paragraph&) const = default;
  };
  struct Heading {
    int level = 1;
    MarkdownRuns runs;
    std::string anchor;
    bool operator==(const Heading&) const = default;
  };
  // A paragraph made only of pictures.
  struct Images {
    std::vector<MarkdownImage> images;
    bool operator==(const Images&) const = default;
  };
  struct Quote {
    std::vector<MarkdownBlock> blocks;
    bool operator==(const Quote& other) const;
  };
  struct List {
    bool ordered = false;
    int start = 1;
    std::vector<MarkdownItem> items;
    bool operator==(const List& other) const;
  };
  struct Code {
    std::optional<std::string> language;
    std::string text;
    bool operator==(const Code&) const = default;
  };
  // One alignment per column; header cells; body rows of cells.
  struct Table {
    std::vector<MarkdownAlignment> alignments;
    std::vector<MarkdownRuns> head;
    std::vector<std::vector<MarkdownRuns>> rows;
    bool operator==(const Table&) const = default;
  };
  struct Html {
    std::string text;
    bool operator==(const Html&) const = default;
  };
  struct Rule {
    bool operator==(const Rule&) const = default;
  };

  std::variant<Paragraph, Heading, Images, Quote, List, Code, Table, Html, Rule> value;

  template <class Case>
  const Case* as() const {
    return std::get_if<Case>(&value);
  }
  bool operator==(const MarkdownBlock& other) const;
};

// The anchors handed out in one document: a heading's slug, numbered when
// an earlier heading took it.
struct AnchorNames {
  std::map<std::string, int, std::less<>> used;

  // "getting-started", then "getting-started-1", "getting-started-2".
  std::string anchor(std::string_view headingText);
  // Lowercased; letters, numbers, "-" and "_" kept; a space (U+0020) a
  // hyphen; everything else dropped.
  static std::string slug(std::string_view text);
};

namespace MarkdownDocument {

// The top-level blocks of `text`. Never fails: an empty text gives none.
std::vector<MarkdownBlock> parse(std::string_view text);

// The index of the first top-level block that holds a heading with
// `anchor` (a leading "#" dropped, percent-decoded, lowercased), at any depth
// of quotes and lists; none for an empty anchor or when no heading has it.
std::optional<std::size_t> blockIndex(std::string_view anchor, const std::vector<MarkdownBlock>& blocks);

}  // namespace MarkdownDocument

}  // namespace norvo::helpbook
