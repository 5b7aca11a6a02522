// The look of a cell: colours, attribute bits, underline kind and hyperlink.
//
// A cell carries its two colours itself and names the rest, its decor, by
// id in the emulator's decor table, where decors are interned by value.
// Output that changes only colours (truecolor pictures, where every cell has
// a pair of its own) so never adds to the table, and a decor is a small
// fixed-size value: its hyperlink is an id into the emulator's link table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/term/color.h"

namespace norvo::term {

using Attr = uint16_t;

inline constexpr Attr kAttrBold = 1;
inline constexpr Attr kAttrFaint = 2;
inline constexpr Attr kAttrItalic = 4;
inline constexpr Attr kAttrBlink = 8;
inline constexpr Attr kAttrInverse = 16;
inline constexpr Attr kAttrInvisible = 32;
inline constexpr Attr kAttrStrikethrough = 64;
inline constexpr Attr kAttrOverline = 128;
// Set only by output triggers on matched text, never by SGR.
inline constexpr Attr kAttrHighlight = 256;

enum Underline : uint8_t {
  kUnderlineNone = 0,
  kUnderlineSingle = 1,
  kUnderlineDouble = 2,
  kUnderlineCurly = 3,
  kUnderlineDotted = 4,
  kUnderlineDashed = 5,
};

// The look of a cell apart from its colours: what the decor table interns
// and a cell names by id (0 is no decor). The link is the id of the
// hyperlink's target (OSC 8) in the emulator's link table; 0, the empty
// text, when none.
struct Decor {
  // Default means the text colour.
  Color underlineColor = kDefaultColor;
  Attr attrs = 0;
  Underline underline = kUnderlineNone;
  uint32_t link = 0;

  bool isDefault() const { return underlineColor == 0 && attrs == 0 && underline == kUnderlineNone && link == 0; }
  bool operator==(const Decor&) const = default;
};

// A 64-bit hash of every field.
struct DecorHash {
  uint64_t operator()(const Decor& d) const noexcept {
    uint64_t h = (uint64_t{d.underlineColor} << 32 | uint64_t{d.attrs} << 8 | d.underline) * 0x9E3779B97F4A7C15ULL;
    h ^= uint64_t{d.link} * 0xC2B2AE3D27D4EB4FULL;
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ULL;
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ULL;
    return h ^ (h >> 32);
  }
};

// The whole look: the pen, and what readers get for a cell.
struct Style {
  Color foreground = kDefaultColor;
  Color background = kDefaultColor;
  // Default means the text colour.
  Color underlineColor = kDefaultColor;
  Attr attrs = 0;
  Underline underline = kUnderlineNone;
  // Id of the hyperlink's target in the link table; 0 when none.
  uint32_t link = 0;

  constexpr Decor decor() const { return {underlineColor, attrs, underline, link}; }
  bool isDefault() const { return foreground == 0 && background == 0 && decor().isDefault(); }
  bool operator==(const Style&) const = default;
};

// The look of colours fg and bg with decor d.
constexpr Style styleOf(Color fg, Color bg, const Decor& d) {
  return {fg, bg, d.underlineColor, d.attrs, d.underline, d.link};
}

}  // namespace norvo::term
