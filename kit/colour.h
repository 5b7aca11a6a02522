// Colours of the interface: one colour in one appearance (`ColourSpec`), a
// colour with a dark and a light side (`AdaptiveColour`), and the OKLCH
// conversion the palette and host tiles use for their saturated colours.
//
// OKLCH is Björn Ottosson's OKLab in polar form; the result is encoded in
// Display P3 (the sRGB transfer curve over P3 primaries) and clipped per
// channel, never gamut-mapped.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace norvo::kit {

// Which of an adaptive colour's two sides is drawn.
enum class Appearance { kLight, kDark };

struct ColourSpec {
  double red = 0;  // gamma-encoded components, 0 to 1
  double green = 0;
  double blue = 0;
  double opacity = 1;
  bool displayP3 = false;  // false: sRGB

  // 0xRRGGBB as sRGB at full opacity.
  static constexpr ColourSpec fromHex(std::uint32_t rgb) {
    return ColourSpec{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1, false};
  }
  constexpr ColourSpec withOpacity(double value) const {
    ColourSpec copy = *this;
    copy.opacity = value;
    return copy;
  }

  friend bool operator==(const ColourSpec&, const ColourSpec&) = default;
};

// The components in sRGB: P3 colours are converted through linear light and
// clipped to the sRGB gamut; sRGB colours come back as they are.
std::array<double, 3> srgbComponents(const ColourSpec& colour);

ColourSpec oklch(double lightness, double chroma, double hue, double opacity = 1);

// A colour with one value for each appearance; the side is chosen each time
// the colour is resolved.
struct AdaptiveColour {
  ColourSpec dark;
  ColourSpec light;

  constexpr const ColourSpec& resolve(Appearance appearance) const {
    return appearance == Appearance::kDark ? dark : light;
  }
  constexpr AdaptiveColour withOpacity(double value) const {
    return AdaptiveColour{dark.withOpacity(value), light.withOpacity(value)};
  }

  friend bool operator==(const AdaptiveColour&, const AdaptiveColour&) = default;
};

constexpr AdaptiveColour adaptiveColour(const ColourSpec& dark, const ColourSpec& light) {
  return AdaptiveColour{dark, light};
}
constexpr AdaptiveColour adaptiveColour(std::uint32_t darkHex, std::uint32_t lightHex) {
  return AdaptiveColour{ColourSpec::fromHex(darkHex), ColourSpec::fromHex(lightHex)};
}

// The appearance in force: the "app.appearance" setting when it says "light"
// or "dark"; for anything else (normally "system") the desktop's colour
// scheme, where 1 asks for dark and every other answer, or none, means light.
Appearance appearanceFor(std::string_view setting, std::optional<std::uint32_t> desktopColourScheme);

}  // namespace norvo::kit
