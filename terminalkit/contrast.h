// Minimum contrast between text and the colour behind it.
//
// Contrast is measured as in the Web Content Accessibility Guidelines 2:
// relative luminance of sRGB colours, and the ratio (lighter + 0.05) /
// (darker + 0.05), from 1 (none) to 21 (black on white). A text colour that
// falls short of the minimum ratio is moved towards white or black just far
// enough, and the result is cached per pair of colours.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>

#include "terminalkit/color.h"

namespace norvo::terminalkit {

class TerminalContrastCache {
 public:
  // More entries than this at a miss empty the cache whole.
  static constexpr std::size_t kMaxEntries = 4096;

  // The text colour adjusted against the background at the minimum ratio,
  // carrying the text colour's alpha. A minimum of 1 or less changes nothing.
  TerminalDrawColor color(TerminalDrawColor text, TerminalDrawColor background, double minimum);

  std::size_t size() const { return adjusted_.size(); }
  double minimum() const { return minimum_; }

  // Components already in sRGB as a 24-bit value: one or two components are a
  // grey (with alpha), three or more red, green and blue (then alpha).
  static Rgb rgb(std::span<const double> components);
  static Rgb rgb(TerminalDrawColor color) { return color.rgb; }

  // Relative luminance of sRGB components in 0 ... 1.
  static double relativeLuminance(double red, double green, double blue);
  static double luminance(Rgb color);
  // (max + 0.05) / (min + 0.05) of two luminances.
  static double ratio(double a, double b);

  // A 24-bit text value adjusted against a 24-bit background value.
  static Rgb adjust(Rgb text, Rgb background, double minimum);

  // One attempt of the adjustment: the text mixed towards a grey target.
  struct Mix {
    Rgb color;
    bool meets;
    double ratio;
  };
  static Mix mix(Rgb text, double target, double backgroundLuminance, double minimum);
  // Each channel moved the fraction t towards the target, rounded to bytes.
  static Rgb mixed(Rgb text, double target, double t);

 private:
  std::unordered_map<std::uint64_t, Rgb> adjusted_;
  double minimum_ = 0;
};

}  // namespace norvo::terminalkit
