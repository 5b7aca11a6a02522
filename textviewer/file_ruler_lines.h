// The line bookkeeping of the viewer's line-number ruler, without Qt: the
// ruler's width for a line count, the line that holds an offset, and the
// line starts after an edit. Offsets count UTF-16 units; only U+000A ends a
// line, so the place after a final line feed starts no line.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace norvo::textviewer {

// Room for the numbers: left of them, and between them and the text.
inline constexpr double kRulerLeading = 6;
inline constexpr double kRulerTrailing = 10;

// The decimal digits of the largest number of `lineCount` lines, at least 2.
int rulerDigits(std::int64_t lineCount);
// The ruler's width for `lineCount` lines whose digit "0" advances `digitAdvance`.
double rulerThickness(std::int64_t lineCount, double digitAdvance);

// The index of the line holding `offset`: the last start not above it.
std::optional<std::size_t> lineIndex(std::int64_t offset, const std::vector<std::int64_t>& starts);

// `starts` after an edit that left [location, location + length) new in
// `text` and changed its length by `delta`. Only the edited range is scanned;
// the starts after it move by `delta`.
std::vector<std::int64_t> updateLineStarts(const std::vector<std::int64_t>& starts, std::int64_t location,
                                           std::int64_t length, std::int64_t delta, std::u16string_view text);
// The same for a text of `textLength` units of which only `window`, from
// `windowStart`, is at hand: it must hold the units from location - 1 up to
// location + length, so a keystroke never reads the whole text.
std::vector<std::int64_t> updateLineStarts(const std::vector<std::int64_t>& starts, std::int64_t location,
                                           std::int64_t length, std::int64_t delta, std::u16string_view window,
                                           std::int64_t windowStart, std::int64_t textLength);

}  // namespace norvo::textviewer
