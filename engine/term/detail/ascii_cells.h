// Cells of plain ASCII, written and recognised a word at a time: printed
// text and the history's packed lines are mostly such cells, and field by
// field the bit-fields cost shifts and masks per cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/term/cell.h"

namespace norvo::term::detail {

// A cell as two words: its character and foreground, then its background,
// decor and, in the top three bits, its flags.
struct CellWords {
  uint64_t low;
  uint64_t high;
};
static_assert(sizeof(Cell) == sizeof(CellWords) && offsetof(Cell, ch) == 0 && offsetof(Cell, foreground) == 4);

inline CellWords wordsOf(const Cell& c) {
  CellWords w;
  std::memcpy(&w, &c, sizeof w);
  return w;
}

// The look (colours and decor) of two cells is the same.
inline bool sameLook(CellWords a, CellWords b) {
  constexpr uint64_t kLookHigh = (uint64_t{1} << 61) - 1;  // background and decor, not the flags
  return ((a.low ^ b.low) >> 32) == 0 && ((a.high ^ b.high) & kLookHigh) == 0;
}

// A cell of no flags whose character is ASCII or none.
inline bool plainAscii(CellWords w) { return ((w.low & 0xFFFFFF80u) | (w.high >> 61)) == 0; }

// n cells of `look` holding the characters of s. Field by field a cell
// took three stores; as the look with its character or'ed in, one.
inline void writeAscii(Cell* c, const char* s, size_t n, Cell look) {
#if defined(__SSE2__)
  look.ch = 0;
  const __m128i base = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&look));
  for (size_t i = 0; i < n; ++i) {
    const __m128i ch = _mm_cvtsi32_si128(static_cast<unsigned char>(s[i]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c + i), _mm_or_si128(base, ch));
  }
#else
  for (size_t i = 0; i < n; ++i) {
    look.ch = static_cast<unsigned char>(s[i]);
    c[i] = look;
  }
#endif
}

}  // namespace norvo::term::detail
