/*
 * Turns a saved host into a look, a look into a layout plan, and a tile colour into fill and ink.
 * Views pass the result of `tileLook` to `planTile`, which decides between logo, symbol and
 * letters. The hashes cover the same fields that equality compares.
 */
#include "kit/tile.h"

namespace norvo::kit {
namespace {

// The shifted seed makes the result depend on the order of the calls as well as on the values.
void mix(std::size_t& seed, std::size_t value) { seed ^= value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2); }

}  // namespace

std::optional<hosts::HostKind> TileFace::kind() const {
  if (const auto* kind = std::get_if<hosts::HostKind>(&face_)) return *kind;
  return std::nullopt;
}

std::size_t hashValue(const TileFace& face) {
  if (const std::string* glyph = face.glyph()) return std::hash<std::string>{}(*glyph) ^ 0x5A5A;
  // A face holds either letters or a kind, so without a glyph `kind()` has a value.
  return std::hash<int>{}(static_cast<int>(*face.kind()));
}

std::size_t hashValue(const TileLook& look) {
  std::size_t seed = hashValue(look.face);
  // The hue of a gray colour is left out, so looks that differ only there share a hash.
  mix(seed, look.colour.gray ? 0x6A7 : std::hash<std::int64_t>{}(look.colour.hue));
  mix(seed, look.os ? std::hash<std::string>{}(*look.os) : 0x05);
  mix(seed, look.chosen ? 1 : 2);
  return seed;
}

std::optional<std::string> hostOSName(std::string_view os, std::string_view system) {
  if (!os.empty()) return std::string(os);
  if (system == "Darwin") return std::string("macos");
  return std::nullopt;
}

TileLook tileLook(const hosts::SavedHost& host) {
  return TileLook{TileFace::ofKind(host.shownKind()), host.tileColour(), hostOSName(host.os, host.system),
                  host.kind.has_value()};
}

AdaptiveColour tileFill(const hosts::TileColour& colour) {
  if (colour.gray) return adaptiveColour(0x2C2E33, 0xE8E8EC);
  const auto hue = static_cast<double>(colour.hue);
  return adaptiveColour(oklch(0.32, 0.06, hue), oklch(0.93, 0.045, hue));
}

AdaptiveColour tileInk(const hosts::TileColour& colour) {
  if (colour.gray) return adaptiveColour(0xC7C7CC, 0x48484D);
  const auto hue = static_cast<double>(colour.hue);
  return adaptiveColour(oklch(0.84, 0.11, hue), oklch(0.45, 0.12, hue));
}

TilePlan planTile(const TileLook& look, double size, bool keeps, bool hasLogo) {
  TilePlan plan;
  const bool logo = look.os.has_value() && hasLogo;
  const bool isKind = look.face.kind().has_value();
  plan.osFace = isKind && logo && !look.chosen;
  if (plan.osFace) {
    plan.faceSide = 0.58 * size;
  } else if (isKind) {
    // Small tiles give the symbol a larger share: 11.16 at size 18, against 22 at size 40.
    plan.faceSide = (size <= 18 ? 0.62 : 0.55) * size;
  } else {
    plan.glyphSize = 0.42 * size;
  }
  // The logo becomes a badge when it is not the face, that is for letters or a chosen kind. At
  // size 40 it is 20 wide and offset by 5.6.
  plan.badge = !plan.osFace && size >= kBadgeMinimumSize && logo;
  if (plan.badge) {
    plan.badgeSide = 0.5 * size;
    plan.badgeOffset = 0.14 * size;
  }
  plan.keepsDot = keeps;
  return plan;
}

}  // namespace norvo::kit
