/*
 * Computes the ruler's width from a line count, finds lines by binary search and carries line
 * starts over an edit. Starts must be in ascending order, and updateLineStarts returns them so,
 * ready for lineIndex or the next edit.
 */
#include "textviewer/file_ruler_lines.h"

#include <algorithm>
#include <cmath>

namespace norvo::textviewer {

int rulerDigits(std::int64_t lineCount) {
  std::int64_t n = std::max<std::int64_t>(lineCount, 1);
  int digits = 0;
  for (; n > 0; n /= 10) ++digits;
  return std::max(digits, 2);
}

double rulerThickness(std::int64_t lineCount, double digitAdvance) {
  return std::ceil(rulerDigits(lineCount) * digitAdvance) + kRulerLeading + kRulerTrailing;
}

std::optional<std::size_t> lineIndex(std::int64_t offset, const std::vector<std::int64_t>& starts) {
  if (starts.empty() || offset < starts.front()) return std::nullopt;
  // The check above ensures at least one start is not above the offset, so subtracting 1 cannot
  // wrap.
  const auto after = std::upper_bound(starts.begin(), starts.end(), offset);
  return static_cast<std::size_t>(after - starts.begin()) - 1;
}

std::vector<std::int64_t> updateLineStarts(const std::vector<std::int64_t>& starts, std::int64_t location,
                                           std::int64_t length, std::int64_t delta, std::u16string_view text) {
  return updateLineStarts(starts, location, length, delta, text, 0, static_cast<std::int64_t>(text.size()));
}

std::vector<std::int64_t> updateLineStarts(const std::vector<std::int64_t>& starts, std::int64_t location,
                                           std::int64_t length, std::int64_t delta, std::u16string_view window,
                                           std::int64_t windowStart, std::int64_t textLength) {
  const std::int64_t end = location + length;
  // The edit's end in the old text. Typing a line feed at 1 in "a\nb" gives end 2 and oldEnd 1:
  // the scan finds start 2, and the old start 2 moves to 3.
  const std::int64_t oldEnd = end - delta;
  const std::int64_t n = textLength;
  // The unit before `p`, from the window; a unit outside it starts nothing.
  auto afterLineFeed = [&](std::int64_t p) {
    const std::int64_t i = p - 1 - windowStart;
    return i >= 0 && i < static_cast<std::int64_t>(window.size()) && window[static_cast<std::size_t>(i)] == u'\n';
  };
  std::vector<std::int64_t> result;
  result.reserve(starts.size() + 8);
  auto it = starts.begin();
  for (; it != starts.end() && *it < location; ++it) result.push_back(*it);
  // Runs through end itself, since a line feed as the last new unit starts a line there.
  for (std::int64_t p = std::max<std::int64_t>(location, 0); p <= end; ++p) {
    if (p < n && (p == 0 || afterLineFeed(p))) result.push_back(p);
  }
  // Skips old starts up to and including oldEnd, because the scan has already decided those
  // places; keeping them would add duplicates.
  for (it = std::upper_bound(starts.begin(), starts.end(), oldEnd); it != starts.end(); ++it) {
    result.push_back(*it + delta);
  }
  return result;
}

}  // namespace norvo::textviewer
