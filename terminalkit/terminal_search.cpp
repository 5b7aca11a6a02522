#include "terminalkit/terminal_search.h"

#include <unicode/coll.h>
#include <unicode/regex.h>
#include <unicode/stsearch.h>
#include <unicode/tblcoll.h>

#include <algorithm>

#include "terminalkit/terminal_model.h"

namespace norvo::terminalkit {

namespace {

// Appends one scalar of `text` at `i` as UTF-16 and moves `i` past it.
void appendScalar(std::string_view text, std::size_t& i, std::u16string& out) {
  const auto b = static_cast<unsigned char>(text[i]);
  char32_t c = 0xFFFD;
  std::size_t n = 1;
  auto cont = [&](std::size_t k) {
    return i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
  };
  if (b < 0x80) {
    c = b;
  } else if ((b & 0xE0) == 0xC0 && b >= 0xC2 && cont(1)) {
    c = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
    n = 2;
  } else if ((b & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    c = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
        (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
    n = 3;
    if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  } else if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
    c = ((b & 0x07u) << 18) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12) |
        ((static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6) | (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
    n = 4;
    if (c < 0x10000 || c > 0x10FFFF) c = 0xFFFD;
  }
  i += n;
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

icu::UnicodeString alias(std::u16string_view text) {
  return icu::UnicodeString(false, text.data(), static_cast<int32_t>(text.size()));
}

}  // namespace

std::u16string toUTF16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) appendScalar(text, i, out);
  return out;
}

std::string toUTF8(std::u16string_view text) {
  std::string out;
  alias(text).toUTF8String(out);
  return out;
}

// ---- Matches of one terminal

TerminalMatches::TerminalMatches(std::vector<TerminalMatch> matches) : matches_(std::move(matches)) {
  for (std::size_t m = 0; m < matches_.size(); ++m) {
    for (const auto& span : matches_[m].spans) rows_.push_back({span, static_cast<int>(m)});
  }
  std::stable_sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) { return a.span.line < b.span.line; });
}

std::span<const TerminalMatches::Row> TerminalMatches::rows(std::int64_t line) const {
  auto first = std::lower_bound(rows_.begin(), rows_.end(), line,
                                [](const Row& row, std::int64_t l) { return row.span.line < l; });
  auto last = first;
  while (last != rows_.end() && last->span.line == line) ++last;
  return {first, last};
}

// ---- Matchers

namespace {

// Printable ASCII has no equal at primary strength but its other case, and
// no contractions or ignorables in the root collation. So a printable ASCII
// query over a printable ASCII line is searched without the collator, whose
// cost dominates a plain search over a long history.
bool printableAscii(std::u16string_view s) {
  return std::all_of(s.begin(), s.end(), [](char16_t c) { return c >= 0x20 && c < 0x7f; });
}

char16_t asciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c; }

// Non-overlapping, leftmost first, as the collator's search gives them.
void asciiRanges(std::u16string_view text, std::u16string_view loweredQuery, std::vector<TerminalSearch::Range>& out) {
  const auto equal = [](char16_t a, char16_t b) { return asciiLower(a) == b; };
  for (auto at = text.begin();;) {
    auto found = std::search(at, text.end(), loweredQuery.begin(), loweredQuery.end(), equal);
    if (found == text.end()) return;
    out.push_back({static_cast<int>(found - text.begin()), static_cast<int>(loweredQuery.size())});
    at = found + static_cast<std::ptrdiff_t>(loweredQuery.size());
  }
}

}  // namespace

struct TerminalSearch::Matcher::State {
  bool isPattern = false;
  icu::UnicodeString query;
  // The query in lower case when it is printable ASCII, else empty.
  std::u16string asciiQuery;
  std::unique_ptr<icu::RuleBasedCollator> collator;
  std::unique_ptr<icu::StringSearch> search;
  std::unique_ptr<icu::RegexPattern> pattern;
  std::unique_ptr<icu::RegexMatcher> matcher;
};

TerminalSearch::Matcher TerminalSearch::Matcher::text(std::string_view query) {
  auto state = std::make_shared<State>();
  state->query = icu::UnicodeString::fromUTF8(icu::StringPiece(query.data(), static_cast<int32_t>(query.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  if (U_SUCCESS(status)) {
    state->collator.reset(dynamic_cast<icu::RuleBasedCollator*>(collator.release()));
  }
  if (const std::u16string_view q(state->query.getBuffer(), static_cast<std::size_t>(state->query.length()));
      !q.empty() && printableAscii(q)) {
    state->asciiQuery.reserve(q.size());
    for (char16_t c : q) state->asciiQuery.push_back(asciiLower(c));
  }
  if (state->collator && !state->query.isEmpty()) {
    // Primary strength: letters compare by their base, not case or accents.
    state->collator->setStrength(icu::Collator::PRIMARY);
    status = U_ZERO_ERROR;
    auto search = std::make_unique<icu::StringSearch>(state->query, icu::UnicodeString(u" "), state->collator.get(),
                                                      nullptr, status);
    if (U_SUCCESS(status)) state->search = std::move(search);
  }
  return Matcher(std::move(state));
}

std::optional<TerminalSearch::Matcher> TerminalSearch::Matcher::pattern(std::string_view expression) {
  auto state = std::make_shared<State>();
  state->isPattern = true;
  state->query =
      icu::UnicodeString::fromUTF8(icu::StringPiece(expression.data(), static_cast<int32_t>(expression.size())));
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  state->pattern.reset(icu::RegexPattern::compile(state->query, UREGEX_CASE_INSENSITIVE, parseError, status));
  if (U_FAILURE(status) || !state->pattern) return std::nullopt;
  state->matcher.reset(state->pattern->matcher(status));
  if (U_FAILURE(status) || !state->matcher) return std::nullopt;
  return Matcher(std::move(state));
}

bool TerminalSearch::Matcher::isPattern() const { return state_->isPattern; }

std::vector<TerminalSearch::Range> TerminalSearch::Matcher::ranges(std::u16string_view text) const {
  std::vector<Range> out;
  if (text.empty()) return out;
  UErrorCode status = U_ZERO_ERROR;
  if (state_->isPattern) {
    icu::RegexMatcher& m = *state_->matcher;
    const icu::UnicodeString input = alias(text);
    m.reset(input);
    while (m.find(status) && U_SUCCESS(status)) {
      const int start = m.start(status), end = m.end(status);
      if (U_FAILURE(status)) break;
      if (end > start) out.push_back({start, end - start});
    }
    return out;
  }
  if (!state_->search) return out;
  if (!state_->asciiQuery.empty() && printableAscii(text)) {
    asciiRanges(text, state_->asciiQuery, out);
    return out;
  }
  icu::StringSearch& s = *state_->search;
  s.setText(alias(text), status);
  if (U_FAILURE(status)) return out;
  for (int at = s.first(status); U_SUCCESS(status) && at != USEARCH_DONE; at = s.next(status)) {
    const int length = s.getMatchedLength();
    if (length < 1) break;
    out.push_back({at, length});
  }
  return out;
}

// ---- Line text

TerminalSearch::LineText::LineText(const TerminalLine& line) {
  int column = 0;
  auto addCell = [&](int first, int width, std::string_view cellText) {
    offsets.push_back(static_cast<int>(text.size()));
    columns.emplace_back(first, first + width);
    for (std::size_t i = 0; i < cellText.size();) appendScalar(cellText, i, text);
    column = first + width;
  };
  auto fillTo = [&](int first) {
    while (column < first) addCell(column, 1, " ");
  };
  for (const TerminalRun& run : line.runs) {
    const int w = run.wide ? 2 : 1;
    if (run.cluster) {
      if (run.column < column) continue;
      fillTo(run.column);
      addCell(run.column, w, run.text);
      continue;
    }
    int first = run.column;
    for (std::size_t i = 0; i < run.text.size(); first += w) {
      std::size_t next = i + 1;
      while (next < run.text.size() && (static_cast<unsigned char>(run.text[next]) & 0xC0) == 0x80) ++next;
      if (first >= column) {
        fillTo(first);
        addCell(first, w, std::string_view(run.text).substr(i, next - i));
      }
      i = next;
    }
  }
}

std::optional<int> TerminalSearch::LineText::offset(int column) const {
  for (std::size_t k = 0; k < columns.size(); ++k) {
    if (columns[k].first <= column && column < columns[k].second) return offsets[k];
  }
  return std::nullopt;
}

// ---- Joining and spans

TerminalSearch::Joined TerminalSearch::join(std::span<const TerminalLine> lines) {
  Joined joined;
  joined.lines.reserve(lines.size());
  joined.starts.reserve(lines.size());
  for (const TerminalLine& line : lines) {
    joined.starts.push_back(static_cast<int>(joined.text.size()));
    joined.lines.emplace_back(line);
    joined.text += joined.lines.back().text;
  }
  return joined;
}

std::vector<TerminalLink::Span> TerminalSearch::spans(Range range, const Joined& joined, std::int64_t firstLine) {
  std::vector<TerminalLink::Span> out;
  for (std::size_t k = 0; k < joined.lines.size(); ++k) {
    const LineText& line = joined.lines[k];
    const int start = joined.starts[k];
    const int from = std::max(range.location, start);
    const int to = std::min(range.end(), start + static_cast<int>(line.text.size()));
    if (to <= from || line.offsets.empty()) continue;
    auto cellAt = [&](int offset) {
      if (line.offsets.size() < 2) return std::size_t{0};
      auto it = std::upper_bound(line.offsets.begin(), line.offsets.end(), offset);
      return static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, it - line.offsets.begin() - 1));
    };
    const std::size_t first = cellAt(from - start), last = cellAt(to - start - 1);
    out.push_back({firstLine + static_cast<std::int64_t>(k), line.columns[first].first, line.columns[last].second});
  }
  return out;
}

// ---- Searching a terminal

std::vector<TerminalMatch> TerminalSearch::matches(const Matcher& matcher, const TerminalModel& model) {
  std::vector<TerminalMatch> out;
  const std::int64_t total = model.historySize() + model.rows();
  // The lines of a logical line, read out of the model.
  std::vector<TerminalLine> group;
  for (std::int64_t i = 0; i < total;) {
    group.clear();
    bool hasRuns = false;
    std::int64_t j = i;
    for (;;) {
      const TerminalLine& line = group.emplace_back(model.line(j));
      hasRuns = hasRuns || !line.runs.empty();
      if (!line.wrapped || j + 1 >= total || j + 1 - i >= kGroupLines) break;
      ++j;
    }
    if (hasRuns) {
      const Joined joined = join(group);
      for (const Range& range : matcher.ranges(joined.text)) {
        out.push_back({spans(range, joined, model.historyBase() + i)});
      }
    }
    i = j + 1;
  }
  return out;
}

}  // namespace norvo::terminalkit
