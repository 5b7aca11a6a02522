// Text search over a terminal's lines. A line's text is built cell by cell
// (a gap between runs reads as a space, a cluster run is one cell, a wide
// character one piece of text over two columns), lines marked wrapped are
// joined without a separator, and offsets are UTF-16 units of that text.
// Matches come back as one span of columns per line they touch, with
// absolute line numbers, so they stay on their text while output scrolls.
//
// Plain queries are found by collation at primary strength (case and
// diacritics ignored); expressions are ICU regular expressions, compiled
// case-insensitive. Pure functions of the model's lines, main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "terminalkit/records.h"

namespace norvo::terminalkit {

class TerminalModel;

// A link found at a cell, and the span type that links, mentions and find
// matches share.
struct TerminalLink {
  // The columns [start, end) of one absolute line.
  struct Span {
    std::int64_t line = 0;
    int start = 0;
    int end = 0;
    friend bool operator==(const Span&, const Span&) = default;
  };

  // A styled hyperlink's target as given, an address as written after
  // trimming, or the file address of a resolved path mention.
  std::string url;
  std::vector<Span> spans;  // one per line, in line order
  // The path on the shell's host when the link stands for a path mention.
  std::optional<std::string> file;
  friend bool operator==(const TerminalLink&, const TerminalLink&) = default;

  // The link covering a cell of a logical line: `lines` its rows,
  // `firstLine` the absolute line of the first, `row` the pointer's row
  // among them. A styled hyperlink wins over an address in the text.
  static std::optional<TerminalLink> find(std::span<const TerminalLine> lines, std::int64_t firstLine, int row,
                                          int column, std::span<const TerminalStyle> styles);
};

// One match: a span per line it touches, in line order.
struct TerminalMatch {
  std::vector<TerminalLink::Span> spans;
  friend bool operator==(const TerminalMatch&, const TerminalMatch&) = default;
};

// The matches of one terminal, and their spans sorted by line for drawing.
class TerminalMatches {
 public:
  struct Row {
    TerminalLink::Span span;
    int match = 0;  // index into matches()
  };

  TerminalMatches() = default;
  explicit TerminalMatches(std::vector<TerminalMatch> matches);

  const std::vector<TerminalMatch>& matches() const { return matches_; }
  const std::vector<Row>& rows() const { return rows_; }
  // The rows whose span lies on `line`, in match order (binary search).
  std::span<const Row> rows(std::int64_t line) const;

 private:
  std::vector<TerminalMatch> matches_;
  std::vector<Row> rows_;
};

struct TerminalSearch {
  // A range of UTF-16 units.
  struct Range {
    int location = 0;
    int length = 0;
    int end() const { return location + length; }
    friend bool operator==(const Range&, const Range&) = default;
  };

  // A plain text or a compiled expression. Copies share the compiled state,
  // which keeps no result between calls.
  class Matcher {
   public:
    // Found ignoring case and diacritics.
    static Matcher text(std::string_view query);
    // Case-insensitive; none when the expression does not compile.
    static std::optional<Matcher> pattern(std::string_view expression);

    bool isPattern() const;
    // Non-overlapping matches, left to right; empty ones dropped.
    std::vector<Range> ranges(std::u16string_view text) const;

    struct State;

   private:
    explicit Matcher(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  // The searchable text of one line.
  struct LineText {
    LineText() = default;
    explicit LineText(const TerminalLine& line);

    std::u16string text;
    std::vector<int> offsets;                   // per cell, where its text begins
    std::vector<std::pair<int, int>> columns;   // per cell, [first column, end column)

    // The offset of the cell covering `column`; none past the last cell.
    std::optional<int> offset(int column) const;
  };

  // Consecutive lines joined with nothing between them.
  struct Joined {
    std::vector<LineText> lines;
    std::vector<int> starts;  // offset of each line's text in `text`
    std::u16string text;
  };
  static Joined join(std::span<const TerminalLine> lines);

  // One span per line of the join that `range` covers; a range that starts
  // or ends inside a cell's text covers that whole cell.
  static std::vector<TerminalLink::Span> spans(Range range, const Joined& joined, std::int64_t firstLine);

  // Every match in the model's history and screen, oldest line first. A
  // logical line is joined at most kGroupLines deep.
  static constexpr int kGroupLines = 64;
  static std::vector<TerminalMatch> matches(const Matcher& matcher, const TerminalModel& model);
};

// UTF-8 to UTF-16 and back; ill-formed bytes become U+FFFD.
std::u16string toUTF16(std::string_view text);
std::string toUTF8(std::u16string_view text);

}  // namespace norvo::terminalkit
