/*
 * Answers membership by binary search over inclusive ranges, which must be sorted by first and not
 * overlap, or the wrong range could be tested.
 */
#include "terminalkit/word_characters.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace norvo::terminalkit {

namespace {

struct WordRange {
  char32_t first;
  char32_t last;
};

constexpr WordRange kWordRanges[] = {
#include "word_table.inc"
};

}  // namespace

bool isAlphabeticOrNumeric(char32_t scalar) {
  const auto* end = std::end(kWordRanges);
  const auto* it = std::upper_bound(std::begin(kWordRanges), end, scalar,
                                    [](char32_t s, const WordRange& r) { return s < r.first; });
  // No range starts at or below the scalar, so stepping back would leave the table.
  if (it == std::begin(kWordRanges)) return false;
  --it;
  return scalar <= it->last;
}

}  // namespace norvo::terminalkit
