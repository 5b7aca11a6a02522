#include "kit/colour.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace norvo::kit {
namespace {

double encode(double x) { return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055; }

double decode(double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); }

double unit(double x) { return std::clamp(x, 0.0, 1.0); }

}  // namespace

ColourSpec oklch(double lightness, double chroma, double hue, double opacity) {
  const double radians = hue * std::numbers::pi / 180;
  const double a = chroma * std::cos(radians);
  const double b = chroma * std::sin(radians);

  const double l = std::pow(lightness + 0.3963377774 * a + 0.2158037573 * b, 3);
  const double m = std::pow(lightness - 0.1055613458 * a - 0.0638541728 * b, 3);
  const double s = std::pow(lightness - 0.0894841775 * a - 1.2914855480 * b, 3);

  const double r = 4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s;
  const double g = -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s;
  const double bl = -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s;

  const double p3r = 0.8224621 * r + 0.177538 * g;
  const double p3g = 0.0331941 * r + 0.9668058 * g;
  const double p3b = 0.0170827 * r + 0.0723974 * g + 0.9105199 * bl;

  return ColourSpec{unit(encode(p3r)), unit(encode(p3g)), unit(encode(p3b)), opacity, true};
}

std::array<double, 3> srgbComponents(const ColourSpec& colour) {
  if (!colour.displayP3) return {colour.red, colour.green, colour.blue};
  const double r = decode(colour.red);
  const double g = decode(colour.green);
  const double b = decode(colour.blue);
  // Linear Display P3 to linear sRGB: the inverse of the matrix oklch uses.
  const double sr = 1.2249400 * r - 0.2249401 * g;
  const double sg = -0.0420568 * r + 1.0420569 * g;
  const double sb = -0.0196377 * r - 0.0786360 * g + 1.0982736 * b;
  return {unit(encode(sr)), unit(encode(sg)), unit(encode(sb))};
}

Appearance appearanceFor(std::string_view setting, std::optional<std::uint32_t> desktopColourScheme) {
  if (setting == "dark") return Appearance::kDark;
  if (setting == "light") return Appearance::kLight;
  return desktopColourScheme == 1u ? Appearance::kDark : Appearance::kLight;
}

}  // namespace norvo::kit
