// The look of a cell: colours, attribute bits, underline kind and hyperlink.
//
// Styles are compared by value, every field included, and interned in the
// emulator's style table; a cell carries only the style's id (0 is the
// default style). A style is a small fixed-size value: its hyperlink is the
// id of the target's text in the emulator's link table, so that output
// giving every cell a look of its own hashes and stores 20 bytes per look.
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

struct Style {
  Color foreground = kDefaultColor;
  Color background = kDefaultColor;
  // Default means the text colour.
  Color underlineColor = kDefaultColor;
  Attr attrs = 0;
  Underline underline = kUnderlineNone;
  // Id of the target of the hyperlink (OSC 8) the cell belongs to in the
  // link table; 0, the empty text, when none.
  uint32_t link = 0;

  bool isDefault() const {
    return foreground == 0 && background == 0 && underlineColor == 0 && attrs == 0 &&
           underline == kUnderlineNone && link == 0;
  }
  bool operator==(const Style&) const = default;
};

// A 64-bit hash of every field.
struct StyleHash {
  uint64_t operator()(const Style& s) const noexcept {
    const uint64_t colors = uint64_t{s.foreground} << 32 | s.background;
    const uint64_t rest = uint64_t{s.underlineColor} << 32 | uint64_t{s.attrs} << 8 | s.underline;
    uint64_t h = colors * 0x9E3779B97F4A7C15ULL ^ rest;
    h ^= uint64_t{s.link} * 0xC2B2AE3D27D4EB4FULL;
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ULL;
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ULL;
    return h ^ (h >> 32);
  }
};

}  // namespace norvo::term
