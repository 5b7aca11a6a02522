// Character widths as the screen uses them.
//
// A character's width is 1 below U+0300; 0 for Hangul medial vowels and
// final consonants (U+1160-U+11FF), U+200B and U+D7B0-U+D7FF; 0 for the
// general categories Mn, Me and Cf; 2 for East Asian Width W or F; 1 for
// anything else (Ambiguous included). The tables are generated from the
// Unicode data files at build time; a character of the Basic Multilingual
// Plane or of the plane of the emoji costs one lookup.
#pragma once

#include <cstdint>

namespace norvo::term {

namespace detail {
// Width of every code point below kPackedEnd, two bits each, four to a byte.
inline constexpr int32_t kPackedEnd = 0x20000;
extern const uint8_t kPackedWidth[kPackedEnd / 4];
int widthAbovePacked(int32_t r);
}  // namespace detail

// Width of r in columns (0, 1 or 2); 1 for a negative value.
inline int runeWidth(int32_t r) {
  if (static_cast<uint32_t>(r) < detail::kPackedEnd) return (detail::kPackedWidth[r >> 2] >> ((r & 3) * 2)) & 3;
  return detail::widthAbovePacked(r);
}

}  // namespace norvo::term
