/*
 * Looks up widths beyond the packed table by binary search over ranges, which must stay sorted by
 * first.
 */
#include "engine/term/width.h"

#include <algorithm>
#include <iterator>

namespace norvo::term::detail {
namespace {

struct WidthRange {
  int32_t first;
  int32_t last;
  int8_t width;
};

}  // namespace

#include "width_table.inc"

int widthAbovePacked(int32_t r) {
  if (r < 0) return 1;
  auto it = std::upper_bound(std::begin(kWidthRanges), std::end(kWidthRanges), r,
                             [](int32_t v, const WidthRange& w) { return v < w.first; });
  if (it == std::begin(kWidthRanges)) return 1;
  // Only the last range starting at or before r can hold it; gaps give 1.
  --it;
  return r <= it->last ? it->width : 1;
}

}  // namespace norvo::term::detail
