/*
 * Lightens or darkens a text colour until its contrast against a background reaches a minimum.
 * color looks the pair up and, at a miss, calls adjust, which has mix try white or black and turns
 * to the other only if the first falls short. mix bisects on unrounded colours, then makes up for
 * the rounding to bytes. The cached results belong to one minimum at a time.
 */
#include "terminalkit/contrast.h"

#include <algorithm>
#include <cmath>

namespace norvo::terminalkit {
namespace {

// Bisection steps of the mix fraction; 2^-16 is far finer than one byte step.
constexpr int kBisectSteps = 16;

double linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

struct Components {
  double r, g, b;
};

Components componentsOf(Rgb c) { return {redOf(c) / 255.0, greenOf(c) / 255.0, blueOf(c) / 255.0}; }

Components mixUnrounded(Components c, double target, double t) {
  return {c.r + (target - c.r) * t, c.g + (target - c.g) * t, c.b + (target - c.b) * t};
}

Rgb packed(Components c) { return makeRgb(colorByte(c.r), colorByte(c.g), colorByte(c.b)); }

}  // namespace

double TerminalContrastCache::relativeLuminance(double red, double green, double blue) {
  return 0.2126 * linear(red) + 0.7152 * linear(green) + 0.0722 * linear(blue);
}

double TerminalContrastCache::luminance(Rgb color) {
  const Components c = componentsOf(color);
  return relativeLuminance(c.r, c.g, c.b);
}

double TerminalContrastCache::ratio(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

Rgb TerminalContrastCache::rgb(std::span<const double> components) {
  if (components.empty()) return 0;
  // 65793 is 0x010101, which copies the byte into all three channels: 0.5 gives 128 and so
  // 0x808080. A second component, the alpha, is ignored.
  if (components.size() < 3) return static_cast<Rgb>(colorByte(components[0])) * 65793u;
  return makeRgb(colorByte(components[0]), colorByte(components[1]), colorByte(components[2]));
}

Rgb TerminalContrastCache::mixed(Rgb text, double target, double t) {
  return packed(mixUnrounded(componentsOf(text), target, t));
}

TerminalContrastCache::Mix TerminalContrastCache::mix(Rgb text, double target, double backgroundLuminance,
                                                       double minimum) {
  // Luminance runs one way from text to target, so the ratio is highest at one of the ends. adjust
  // has ruled out the text's end; if the pure target misses too, no mix can meet the minimum.
  const double best = ratio(relativeLuminance(target, target, target), backgroundLuminance);
  if (best < minimum) return {packed({target, target, target}), false, best};

  const Components c = componentsOf(text);
  // high always meets the minimum, starting from the pure target checked above, and low stands for
  // the text, which misses it.
  double low = 0, high = 1;
  for (int i = 0; i < kBisectSteps; ++i) {
    const double mid = (low + high) / 2;
    const Components m = mixUnrounded(c, target, mid);
    if (ratio(relativeLuminance(m.r, m.g, m.b), backgroundLuminance) >= minimum) {
      high = mid;
    } else {
      low = mid;
    }
  }
  // Rounding to bytes can fall just short of the minimum; step one byte at a time.
  double t = high;
  Rgb result = mixed(text, target, t);
  double r = ratio(luminance(result), backgroundLuminance);
  // Ends at t = 1 at the latest, where the result is the target itself, known to be enough.
  while (r < minimum && t < 1) {
    t = std::min(t + 1.0 / 255.0, 1.0);
    result = mixed(text, target, t);
    r = ratio(luminance(result), backgroundLuminance);
  }
  return {result, true, r};
}

Rgb TerminalContrastCache::adjust(Rgb text, Rgb background, double minimum) {
  const double lb = luminance(background);
  if (minimum <= 1 || ratio(luminance(text), lb) >= minimum) return text;
  // White goes first on a dark background, but the other target may still be needed. On 0x777777
  // at a minimum of 4.6, white stops at 4.48 and black reaches 4.69.
  const double first = lb < 0.5 ? 1.0 : 0.0;
  const Mix a = mix(text, first, lb, minimum);
  if (a.meets) return a.color;
  const Mix b = mix(text, 1.0 - first, lb, minimum);
  if (b.meets) return b.color;
  return b.ratio > a.ratio ? b.color : a.color;
}

TerminalDrawColor TerminalContrastCache::color(TerminalDrawColor text, TerminalDrawColor background,
                                               double minimum) {
  if (minimum <= 1) return text;
  // The key does not hold the minimum, so results for another one must go.
  if (minimum != minimum_) {
    adjusted_.clear();
    minimum_ = minimum;
  }
  // Text in the high half, background in the low. Alpha is left out, so faint and full text share
  // an entry.
  const std::uint64_t key = (static_cast<std::uint64_t>(rgb(text)) << 32) | rgb(background);
  if (auto it = adjusted_.find(key); it != adjusted_.end()) return {it->second, text.alpha};
  // Checked before the insertion, so the map can hold kMaxEntries + 1 entries until the next miss.
  if (adjusted_.size() > kMaxEntries) adjusted_.clear();
  const Rgb result = adjust(text.rgb, background.rgb, minimum);
  adjusted_.emplace(key, result);
  return {result, text.alpha};
}

}  // namespace norvo::terminalkit
