#include "engine/term/width.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace norvo::term {
namespace {

struct WidthRange {
  int32_t first;
  int32_t last;
  int8_t width;
};

// Ranges whose width is not 1, ascending.
constexpr WidthRange kRanges[] = {
#include "width_table.inc"
};

int computeWidth(int32_t r) {
  auto it = std::upper_bound(std::begin(kRanges), std::end(kRanges), r,
                             [](int32_t v, const WidthRange& w) { return v < w.first; });
  if (it == std::begin(kRanges)) return 1;
  --it;
  return r <= it->last ? it->width : 1;
}

// The Basic Multilingual Plane, one lookup per character.
struct BmpWidth {
  std::array<int8_t, 0x10000> w;
  BmpWidth() {
    for (int32_t r = 0; r < 0x10000; ++r) w[r] = static_cast<int8_t>(computeWidth(r));
  }
};

const BmpWidth& bmpWidth() {
  static const BmpWidth table;
  return table;
}

}  // namespace

int runeWidth(int32_t r) {
  if (r < 0) return 1;
  if (r < 0x10000) return bmpWidth().w[static_cast<size_t>(r)];
  return computeWidth(r);
}

}  // namespace norvo::term
