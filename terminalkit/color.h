// Colours of the terminal's drawing code.
//
// A colour is an unsigned 32-bit number 0x00RRGGBB in sRGB, opaque; drawing
// colours add an alpha (faint text is drawn at a lower alpha).
#pragma once

#include <cmath>
#include <cstdint>

namespace norvo::terminalkit {

using Rgb = std::uint32_t;

struct TerminalDrawColor {
  Rgb rgb = 0;
  double alpha = 1.0;
  bool operator==(const TerminalDrawColor&) const = default;
};

constexpr int redOf(Rgb c) { return static_cast<int>((c >> 16) & 0xff); }
constexpr int greenOf(Rgb c) { return static_cast<int>((c >> 8) & 0xff); }
constexpr int blueOf(Rgb c) { return static_cast<int>(c & 0xff); }
constexpr Rgb makeRgb(int r, int g, int b) {
  return (static_cast<Rgb>(r & 0xff) << 16) | (static_cast<Rgb>(g & 0xff) << 8) | static_cast<Rgb>(b & 0xff);
}

// A component in 0 ... 1 as a byte: nearest integer, halves away from zero;
// anything at or below 0 (NaN included) is 0, anything above 1 is 255.
inline int colorByte(double c) {
  if (!(c > 0)) return 0;
  return static_cast<int>(std::round(std::fmin(c, 1.0) * 255.0));
}

}  // namespace norvo::terminalkit
