// Colours as cells carry them, and the colour set a terminal reports.
//
// A cell colour is 32 bits whose top byte says its kind: 0 the terminal's
// default (foreground, background, or for underlines the text colour),
// 1 an index into the 256-colour palette (low 8 bits), 2 a direct colour
// 0xRRGGBB (low 24 bits). The emulator never turns colours into pixels; the
// app draws them. `Colors` holds plain 0xRRGGBB values without a kind byte.
#pragma once

#include <array>
#include <cstdint>

namespace norvo::term {

using Color = uint32_t;

inline constexpr Color kColorKindMask = 0xFF000000;
inline constexpr Color kDefaultColor = 0;
inline constexpr Color kColorIndexed = 0x01000000;
inline constexpr Color kColorRGB = 0x02000000;

// The palette colour with index i (0 to 255).
constexpr Color indexedColor(uint8_t i) { return kColorIndexed | i; }
// The direct colour r, g, b.
constexpr Color rgbColor(uint8_t r, uint8_t g, uint8_t b) {
  return kColorRGB + (Color{r} << 16) + (Color{g} << 8) + Color{b};
}
// A parameter value held to one colour channel: below 1 gives 0, above 255 gives 255.
constexpr uint8_t clamp255(int64_t v) { return v < 1 ? 0 : v > 255 ? 255 : static_cast<uint8_t>(v); }

// The colours a terminal draws with and reports to colour queries, as 0xRRGGBB.
struct Colors {
  uint32_t foreground = 0;
  uint32_t background = 0;
  uint32_t cursor = 0;
  std::array<uint32_t, 16> palette{};

  // True when all 19 values are 0, which asks for the default set.
  constexpr bool isZero() const {
    for (uint32_t c : palette)
      if (c != 0) return false;
    return foreground == 0 && background == 0 && cursor == 0;
  }
  constexpr bool operator==(const Colors&) const = default;
};

// Dark text on a white background.
inline constexpr Colors kDefaultColors{
    .foreground = 0x1D1D1F,
    .background = 0xFFFFFF,
    .cursor = 0x1D1D1F,
    .palette = {0x000000, 0xB21818, 0x18A218, 0x9A8A00, 0x1E3FC8, 0xA21FA2, 0x0E8A96, 0xB0B0B0,
                0x666666, 0xE01F1F, 0x22C022, 0xB8A400, 0x3B5CFF, 0xD030D0, 0x15A8B8, 0xD8D8D8},
};

// The 0xRRGGBB value of palette index i as colour queries report it: the
// default set's 16 base colours, a 6x6x6 cube for 16-231 and a grey ramp
// for 232-255 (whatever a terminal's own colours hold).
constexpr uint32_t paletteColor(uint8_t i) {
  if (i < 16) return kDefaultColors.palette[i];
  if (i < 232) {
    const int a = i - 16;
    auto level = [](int c) -> uint32_t { return c == 0 ? 0 : 55 + 40 * c; };
    return level(a / 36) << 16 | level((a / 6) % 6) << 8 | level(a % 6);
  }
  const uint32_t g = 8 + 10 * (i - 232);
  return g << 16 | g << 8 | g;
}

}  // namespace norvo::term
