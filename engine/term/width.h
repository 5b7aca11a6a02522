// Character widths as the screen uses them.
//
// A character's width is 1 below U+0300; 0 for Hangul medial vowels and
// final consonants (U+1160-U+11FF), U+200B and U+D7B0-U+D7FF; 0 for the
// general categories Mn, Me and Cf; 2 for East Asian Width W or F; 1 for
// anything else (Ambiguous included). The tables come from the Unicode
// data files at build time.
#pragma once

#include <cstdint>

namespace norvo::term {

// Width of r in columns (0, 1 or 2); 1 for a negative value.
int runeWidth(int32_t r);

}  // namespace norvo::term
