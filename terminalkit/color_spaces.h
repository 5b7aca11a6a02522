// Matching RGB colours of other colour spaces into sRGB.
//
// Display P3 uses the matrices of CSS Color Module Level 4 and the sRGB
// transfer curve. Generic RGB, a colour space of another platform with no
// profile on Linux, is approximated by its published primaries (red 0.625,
// 0.340; green 0.280, 0.595; blue 0.155, 0.070), a D65 white and gamma 1.8.
#pragma once

#include <array>
#include <optional>

namespace norvo::terminalkit {

enum class RgbSpace { srgb, displayP3, genericRgb };

// sRGB components of a colour, unclamped; nothing when a component is not a
// finite number.
std::optional<std::array<double, 3>> matchToSrgb(RgbSpace space, std::array<double, 3> components);

}  // namespace norvo::terminalkit
