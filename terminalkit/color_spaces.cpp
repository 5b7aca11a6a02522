/*
 * Converts a colour from Display P3 or generic RGB to sRGB in three steps: the source's transfer
 * curve is undone, a 3x3 matrix by way of XYZ changes the primaries, and the sRGB curve is
 * applied. A colour already in sRGB skips all three. Nothing is clamped, so a colour outside the
 * sRGB gamut comes back with components below 0 or above 1. matchToSrgb drives the helpers and
 * refuses non-finite numbers before the arithmetic and again after it.
 */
#include "terminalkit/color_spaces.h"

#include <cmath>

namespace norvo::terminalkit {
namespace {

using Vec = std::array<double, 3>;
using Mat = std::array<Vec, 3>;

Vec multiply(const Mat& m, const Vec& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

Mat multiply(const Mat& a, const Mat& b) {
  Mat out{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  }
  return out;
}

// Cofactors over the determinant. The matrix must not be singular, which for a matrix of primaries
// means that the three chromaticities may not lie on one line.
Mat inverse(const Mat& m) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  Mat out{};
  out[0] = {(m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det, (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det,
            (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det};
  out[1] = {(m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det, (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det,
            (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det};
  out[2] = {(m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det, (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det,
            (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det};
  return out;
}

// CSS Color Module Level 4: linear Display P3 to XYZ (D65), XYZ to linear sRGB.
constexpr Mat kP3ToXyz = {{{0.4865709486482162, 0.26566769316909306, 0.1982172852343625},
                           {0.2289745640697488, 0.6917385218365064, 0.079286914093745},
                           {0.0, 0.04511338185890264, 1.043944368900976}}};
constexpr Mat kXyzToLinearSrgb = {{{3.2409699419045226, -1.537383177570094, -0.4986107602930034},
                                   {-0.9692436362808796, 1.8759675015077202, 0.04155505740717559},
                                   {0.05563007969699366, -0.20397695888897652, 1.0569715142428786}}};

// RGB to XYZ from the chromaticities of the primaries and the white point.
Mat rgbToXyz(double rx, double ry, double gx, double gy, double bx, double by, double wx, double wy) {
  // XYZ of a chromaticity scaled to Y = 1, so y must not be 0. The white 0.3127, 0.3290 becomes
  // about 0.9505, 1, 1.0891.
  auto xyz = [](double x, double y) { return Vec{x / y, 1.0, (1 - x - y) / y}; };
  const Vec r = xyz(rx, ry), g = xyz(gx, gy), b = xyz(bx, by);
  const Mat primaries = {{{r[0], g[0], b[0]}, {r[1], g[1], b[1]}, {r[2], g[2], b[2]}}};
  // How much of each primary adds up to the white point. Scaling the columns by it makes RGB 1, 1,
  // 1 land exactly on that white.
  const Vec s = multiply(inverse(primaries), xyz(wx, wy));
  Mat out = primaries;
  for (auto& row : out) {
    for (int j = 0; j < 3; ++j) row[j] *= s[j];
  }
  return out;
}

// Built at the first call and kept. The right-hand matrix acts first: generic RGB to XYZ, then XYZ
// to linear sRGB.
const Mat& genericRgbToLinearSrgb() {
  static const Mat m = multiply(kXyzToLinearSrgb, rgbToXyz(0.625, 0.340, 0.280, 0.595, 0.155, 0.070, 0.3127, 0.3290));
  return m;
}

// Transfer curves, odd-extended so components outside 0 ... 1 keep their sign.
double srgbToLinear(double c) {
  // The curve works on the magnitude, because pow of a negative base with a fractional exponent is
  // NaN.
  const double a = std::fabs(c);
  const double v = a <= 0.04045 ? a / 12.92 : std::pow((a + 0.055) / 1.055, 2.4);
  return std::copysign(v, c);
}

double linearToSrgb(double c) {
  const double a = std::fabs(c);
  // The inverse of srgbToLinear, with the break at the same point: 0.0031308 * 12.92 is about
  // 0.04045.
  const double v = a <= 0.0031308 ? a * 12.92 : 1.055 * std::pow(a, 1 / 2.4) - 0.055;
  return std::copysign(v, c);
}

double gammaToLinear(double c, double gamma) { return std::copysign(std::pow(std::fabs(c), gamma), c); }

}  // namespace

std::optional<std::array<double, 3>> matchToSrgb(RgbSpace space, std::array<double, 3> c) {
  for (double v : c) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  Vec linear;
  switch (space) {
    case RgbSpace::srgb:
      // Returned before any arithmetic, so sRGB input keeps its exact values.
      return c;
    case RgbSpace::displayP3:
      linear = multiply(multiply(kXyzToLinearSrgb, kP3ToXyz),
                        Vec{srgbToLinear(c[0]), srgbToLinear(c[1]), srgbToLinear(c[2])});
      break;
    case RgbSpace::genericRgb:
      linear = multiply(genericRgbToLinearSrgb(),
                        Vec{gammaToLinear(c[0], 1.8), gammaToLinear(c[1], 1.8), gammaToLinear(c[2], 1.8)});
      break;
  }
  Vec out{linearToSrgb(linear[0]), linearToSrgb(linear[1]), linearToSrgb(linear[2])};
  // Finite input can still overflow: a component of 1e200 becomes infinite in the transfer curve's
  // pow.
  for (double v : out) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  return out;
}

}  // namespace norvo::terminalkit
