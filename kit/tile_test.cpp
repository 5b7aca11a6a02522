/*
 * Checks the path from a saved host to a drawn tile: the OS name taken from its fields, the look
 * derived from them, the fill and ink of a colour, and the plan for a tile of a given size. The
 * plan test builds its looks by hand instead of calling tileLook, so a failure there points at
 * planTile alone.
 */
#include "kit/tile.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace norvo::kit {
namespace {

using hosts::HostKind;
using hosts::TileColour;

// A first argument that is not empty wins, even over Darwin. The fallback compares exact case, so
// "darwin" gives nothing.
TEST(HostOSName, OsFirstThenDarwinElseNone) {
  EXPECT_EQ(hostOSName("", "Darwin"), "macos");
  EXPECT_EQ(hostOSName("", "Linux"), std::nullopt);
  EXPECT_EQ(hostOSName("", ""), std::nullopt);
  EXPECT_EQ(hostOSName("ubuntu", "Darwin"), "ubuntu");
  EXPECT_EQ(hostOSName("", "darwin"), std::nullopt);
}

TEST(TileLook, OfASavedHost) {
  // No kind is set, so it is derived: the platform "nas" outweighs the system "Linux", and the
  // look does not count as chosen.
  hosts::SavedHost host;
  host.system = "Linux";
  host.platform = "nas";
  host.os = "debian";
  TileLook look = tileLook(host);
  EXPECT_EQ(look.face, TileFace::ofKind(HostKind::kNas));
  EXPECT_EQ(look.colour, hosts::colour(HostKind::kNas));
  EXPECT_EQ(look.os, "debian");
  EXPECT_FALSE(look.chosen);

  // A kind set on the host replaces the derived one, although the platform still says "nas".
  host.kind = HostKind::kDatabase;
  look = tileLook(host);
  EXPECT_EQ(look.face, TileFace::ofKind(HostKind::kDatabase));
  EXPECT_TRUE(look.chosen);

  const hosts::SavedHost unknown;
  look = tileLook(unknown);
  EXPECT_EQ(look.face, TileFace::ofKind(HostKind::kOther));
  EXPECT_EQ(look.colour, TileColour::ofHue(311));
  EXPECT_EQ(look.os, std::nullopt);
}

TEST(TileLook, EqualAndHashedOverEveryField) {
  const TileLook base{TileFace::ofKind(HostKind::kLinux), TileColour::ofHue(40), "ubuntu", false};
  // Each copy departs from the base in one field, so a field left out of the comparison makes its
  // own copy equal the base and fails.
  std::vector<TileLook> others(5, base);
  others[0].face = TileFace::ofKind(HostKind::kMacOS);
  others[1].face = TileFace::ofGlyph("ab");
  others[2].colour = TileColour::grayColour();
  others[3].os = std::nullopt;
  others[4].chosen = true;
  std::unordered_set<TileLook> set{base};
  for (const TileLook& other : others) {
    EXPECT_NE(other, base);
    set.insert(other);
  }
  EXPECT_EQ(set.size(), 6u);
  EXPECT_EQ(TileFace::ofGlyph("ab"), TileFace::ofGlyph("ab"));
  EXPECT_NE(TileFace::ofGlyph("ab"), TileFace::ofGlyph("AB"));
  // A look built separately from equal values must be found, which fails if equal looks hash
  // differently.
  EXPECT_EQ(set.count(TileLook{TileFace::ofKind(HostKind::kLinux), TileColour::ofHue(40), "ubuntu", false}), 1u);
}

TEST(TileColours, GrayIsFixedHexAndHuesAreOklch) {
  const AdaptiveColour grayFill = tileFill(TileColour::grayColour());
  EXPECT_EQ(grayFill, adaptiveColour(0x2C2E33, 0xE8E8EC));
  EXPECT_EQ(tileInk(TileColour::grayColour()), adaptiveColour(0xC7C7CC, 0x48484D));
  EXPECT_FALSE(grayFill.dark.displayP3);

  // Fill and ink trade lightness between the two values: 0.32 goes with 0.84 in the first, 0.93
  // with 0.45 in the second.
  EXPECT_EQ(tileFill(TileColour::ofHue(120)), adaptiveColour(oklch(0.32, 0.06, 120), oklch(0.93, 0.045, 120)));
  EXPECT_EQ(tileInk(TileColour::ofHue(120)), adaptiveColour(oklch(0.84, 0.11, 120), oklch(0.45, 0.12, 120)));
  // Hue 250's light fill lies outside P3: its blue is clipped.
  EXPECT_EQ(tileFill(TileColour::ofHue(250)).light.blue, 1.0);
}

TEST(PlanTile, FaceBadgeAndDot) {
  const TileLook guessed{TileFace::ofKind(HostKind::kLinux), TileColour::ofHue(242), "ubuntu", false};
  TileLook chosen = guessed;
  chosen.chosen = true;
  TileLook glyph = chosen;
  glyph.face = TileFace::ofGlyph("DB");
  TileLook noOs = guessed;
  noOs.os = std::nullopt;

  struct Case {
    const char* name;
    const TileLook& look;
    double size;
    bool hasLogo;
    bool osFace;
    double faceSide;
    bool badge;
  };
  // The logo becomes the face only for a look that is not chosen, has an OS and has a logo. A
  // chosen look keeps its symbol or glyph and gets the logo as a badge from size 22. A symbol
  // takes 0.62 of the side at 18 but 0.55 above it, so it is larger at 18 (11.16) than at 18.5
  // (10.175).
  const Case cases[] = {
      {"guessed kind, logo exists", guessed, 44, true, true, 0.58 * 44, false},
      {"guessed kind, no logo", guessed, 44, false, false, 0.55 * 44, false},
      {"chosen kind keeps its symbol, badge", chosen, 44, true, false, 0.55 * 44, true},
      {"badge from 22", chosen, 22, true, false, 0.55 * 22, true},
      {"no badge under 22", chosen, 21.9, true, false, 0.55 * 21.9, false},
      {"small symbol at 18", chosen, 18, true, false, 0.62 * 18, false},
      {"just over 18", chosen, 18.5, true, false, 0.55 * 18.5, false},
      {"no os, no logo lookup", noOs, 44, true, false, 0.55 * 44, false},
      {"glyph face, badge", glyph, 30, true, false, 0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const TilePlan plan = planTile(k.look, k.size, false, k.hasLogo);
    EXPECT_EQ(plan.osFace, k.osFace);
    EXPECT_DOUBLE_EQ(plan.faceSide, k.faceSide);
    EXPECT_EQ(plan.badge, k.badge);
    // The third argument is false for every row; the call after the loop passes true and expects
    // the dot to be kept.
    EXPECT_FALSE(plan.keepsDot);
  }
  const TilePlan g = planTile(glyph, 30, true, true);
  EXPECT_DOUBLE_EQ(g.glyphSize, 0.42 * 30);
  EXPECT_DOUBLE_EQ(g.badgeSide, 15);
  EXPECT_DOUBLE_EQ(g.badgeOffset, 0.14 * 30);
  EXPECT_TRUE(g.keepsDot);
}

}  // namespace
}  // namespace norvo::kit
