// What a host's tile shows: its face (the kind's symbol or a few letters), its
// colour, the operating system it reported, and whether the user chose its
// kind. Also where the parts of a tile go, so views only paint.
//
// Artwork names follow one rule: "os." + an operating-system identifier,
// "kind." + a kind's raw value, "provider." + "aws" or "digitalOcean"; logos
// have colours of the same name with ".fill" and ".mark" appended.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "hosts/cloud.h"
#include "hosts/host.h"
#include "kit/colour.h"

namespace norvo::kit {

class TileFace {
 public:
  static TileFace ofKind(hosts::HostKind kind) { return TileFace(kind); }
  static TileFace ofGlyph(std::string glyph) { return TileFace(std::move(glyph)); }

  // The kind whose symbol is drawn, or none for letters.
  std::optional<hosts::HostKind> kind() const;
  // The letters drawn, or none for a kind.
  const std::string* glyph() const { return std::get_if<std::string>(&face_); }

  friend bool operator==(const TileFace&, const TileFace&) = default;

 private:
  explicit TileFace(std::variant<hosts::HostKind, std::string> face) : face_(std::move(face)) {}
  std::variant<hosts::HostKind, std::string> face_;
};

struct TileLook {
  TileFace face = TileFace::ofKind(hosts::HostKind::kOther);
  hosts::TileColour colour;
  std::optional<std::string> os;  // operating-system identifier that may have a logo
  bool chosen = false;            // the user set the kind: never replaced by a logo

  friend bool operator==(const TileLook&, const TileLook&) = default;
};

std::size_t hashValue(const TileFace& face);
std::size_t hashValue(const TileLook& look);

// The os text when it is not empty; else "macos" for the system "Darwin".
std::optional<std::string> hostOSName(std::string_view os, std::string_view system);

// The look of a saved host as every view that shows hosts builds it.
TileLook tileLook(const hosts::SavedHost& host);

// The tile's base and the ink of its symbol or letters.
AdaptiveColour tileFill(const hosts::TileColour& colour);
AdaptiveColour tileInk(const hosts::TileColour& colour);

inline constexpr double kBadgeMinimumSize = 22;
inline constexpr std::string_view kKeepsText = "Keeps shells: they go on running on this host when you leave";

// Where a host tile's layers go; sizes in points, offsets from the corner the
// layer is aligned to (positive x right, positive y down).
struct TilePlan {
  bool osFace = false;   // the operating system's logo is the face, on its own fill
  double faceSide = 0;   // side of the square the symbol or logo is drawn in
  double glyphSize = 0;  // point size of the letters
  bool badge = false;    // a small logo in the top-trailing corner
  double badgeSide = 0;
  double badgeOffset = 0;  // right and up from the corner
  bool keepsDot = false;
};

// `hasLogo` says whether artwork exists for the look's os.
TilePlan planTile(const TileLook& look, double size, bool keeps, bool hasLogo);

}  // namespace norvo::kit

template <>
struct std::hash<norvo::kit::TileLook> {
  std::size_t operator()(const norvo::kit::TileLook& look) const { return norvo::kit::hashValue(look); }
};
template <>
struct std::hash<norvo::kit::TileFace> {
  std::size_t operator()(const norvo::kit::TileFace& face) const { return norvo::kit::hashValue(face); }
};
