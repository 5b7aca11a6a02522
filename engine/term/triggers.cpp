// Output triggers, matched line by line at each line feed: a finished
// logical line (its wrapped rows joined, at most kMaxTriggerRows of them) is
// turned into text with a map from each byte back to its cell, every
// trigger's matches are found, matched cells get the highlight attribute and
// matches are reported.
#include "engine/term/trigger.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <vector>

#include "engine/term/detail/emulator.h"
#include "engine/term/detail/side_records.h"

namespace norvo::term {

base::Result<std::shared_ptr<const re2::RE2>> compilePattern(std::string_view pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!re->ok()) return base::fail(re->error());
  return re;
}

base::Result<Trigger> compileTrigger(std::string id, std::string_view pattern, bool highlight, bool notify) {
  auto re = compilePattern(pattern);
  if (!re) return base::fail(fmt::format("trigger {:?}", id), std::move(re).error());
  return Trigger{std::move(id), std::move(*re), highlight, notify};
}

}  // namespace norvo::term

namespace norvo::term::detail {
namespace {

struct CellRef {
  int32_t row;
  int32_t col;
  bool operator==(const CellRef&) const = default;
};

// The text of rows first..last of the active screen and, for every byte of
// it, the cell it came from; trailing spaces removed.
void lineText(const Emulator& e, int64_t first, int64_t last, std::string& text, std::vector<CellRef>& map) {
  for (int64_t y = first; y <= last; ++y) {
    const Line& l = *(*e.lines)[static_cast<size_t>(y)];
    // A row without cells reads as the blanks it stands for.
    const size_t width = static_cast<size_t>(e.cols);
    for (size_t x = 0; x < width; ++x) {
      const Cell c = l.at(x);
      if ((c.flags & kCellWideTail) != 0) continue;
      if (c.isBlank())
        text.push_back(' ');
      else
        text += e.cellText(c);
      map.resize(text.size(), CellRef{static_cast<int32_t>(y), static_cast<int32_t>(x)});
    }
  }
  size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  text.resize(end);
  map.resize(end);
}

// Every match of `re` in `text`, leftmost-first and not overlapping, as
// byte ranges. An empty match right after the previous match is skipped.
std::vector<std::pair<size_t, size_t>> findAll(const re2::RE2& re, std::string_view text) {
  std::vector<std::pair<size_t, size_t>> out;
  const re2::StringPiece input(text.data(), text.size());
  size_t pos = 0;
  size_t prevEnd = std::string_view::npos;
  while (pos <= text.size()) {
    re2::StringPiece m;
    if (!re.Match(input, pos, text.size(), re2::RE2::UNANCHORED, &m, 1)) break;
    const auto begin = static_cast<size_t>(m.data() - text.data());
    const size_t end = begin + m.size();
    if (end > begin || begin != prevEnd) out.emplace_back(begin, end);
    prevEnd = end;
    if (end > begin) {
      pos = end;
    } else {
      // Step over one whole character after an empty match.
      pos = begin + 1;
      while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    }
  }
  return out;
}

// Gives the cell the highlight attribute; false when it already had it.
bool highlightCell(Emulator& e, Line& l, size_t x) {
  Cell& c = e.made(l).cells[x];
  Decor d = e.decors.get(c.decor);
  if ((d.attrs & kAttrHighlight) != 0) return false;
  d.attrs |= kAttrHighlight;
  c.decor = e.decors.intern(d);
  if ((c.flags & kCellWide) != 0 && x + 1 < l.cells.size()) l.cells[x + 1].decor = c.decor;
  return true;
}

// Highlights the cells of every match, each cell once per match; marks the
// rows whose cells changed (row - first indexes `changed`).
void highlightMatches(Emulator& e, const std::vector<std::pair<size_t, size_t>>& matches,
                      const std::vector<CellRef>& map, int64_t first, std::vector<bool>& changed) {
  for (const auto& [begin, end] : matches) {
    for (size_t b = begin; b < end; ++b) {
      if (b > begin && map[b] == map[b - 1]) continue;  // the same cell's further bytes
      Line& l = *(*e.lines)[static_cast<size_t>(map[b].row)];
      if (highlightCell(e, l, static_cast<size_t>(map[b].col))) changed[static_cast<size_t>(map[b].row - first)] = true;
    }
  }
}

}  // namespace

void Emulator::checkTriggers(int64_t y) {
  if (triggers.empty() || alt) return;
  Line& last = *(*lines)[static_cast<size_t>(y)];
  if (last.wrapped || last.version == last.checked) return;
  int64_t first = y;
  while (first > 0 && y - first < kMaxTriggerRows - 1 && (*lines)[static_cast<size_t>(first - 1)]->wrapped) --first;
  const auto& firstMark = (*lines)[static_cast<size_t>(first)]->mark;
  if (firstMark && firstMark->prompt) {
    // A prompt and the command typed at it are never matched.
    last.checked = last.version;
    return;
  }

  std::string text;
  std::vector<CellRef> map;
  lineText(*this, first, y, text, map);
  std::vector<bool> changed(static_cast<size_t>(y - first + 1), false);
  if (!text.empty()) {
    for (const Trigger& t : triggers) {
      if (!t.pattern || !t.pattern->ok()) continue;
      const auto matches = findAll(*t.pattern, text);
      if (matches.empty()) continue;
      if (t.highlight) highlightMatches(*this, matches, map, first, changed);
      if (t.notify && onTriggered) onTriggered(Triggered{t.id, text});
    }
  }
  for (size_t i = 0; i < changed.size(); ++i)
    if (changed[i]) touch(*(*lines)[static_cast<size_t>(first) + i]);
  last.checked = last.version;
}

}  // namespace norvo::term::detail
