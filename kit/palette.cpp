/*
 * Fills the palette in one pass and hands out a single shared, read-only copy. Neutral colours are
 * given as hex pairs, saturated ones through `oklch`, and most tints and borders reuse a base
 * colour at a lower opacity.
 */
#include "kit/palette.h"

namespace norvo::kit {
namespace {

Palette makePalette() {
  // A field left unassigned below would be opaque black on both sides, the default of
  // `ColourSpec`.
  Palette p;
  // In each pair the dark side comes first.
  p.pageBackground = adaptiveColour(0x121316, 0xF5F5F7);
  p.surface = adaptiveColour(0x16171A, 0xFFFFFF);
  p.sidebarBackground = adaptiveColour(0x1B1D21, 0xF0F0F2);
  p.panelBackground = adaptiveColour(0x1A1B1E, 0xF2F2F6);
  p.barBackground = adaptiveColour(0x1A1C1F, 0xFBFBFC);
  p.paneBackground = adaptiveColour(0x101114, 0xF4F4F6);
  p.cardBackground = adaptiveColour(0x1D1F23, 0xFFFFFF);
  p.cardBorder = adaptiveColour(0x2A2D32, 0xE3E3E8);
  p.sheetBackground = adaptiveColour(0x25272B, 0xFFFFFF);
  p.well = adaptiveColour(0x2E3035, 0xF0F0F3);
  p.controlFill = adaptiveColour(0x24272C, 0xECECF0);
  p.selectionFill = adaptiveColour(0x2B2E34, 0xDEDEE3);
  p.separator = adaptiveColour(0x25282D, 0xE5E5EA);
  p.previewBackground = adaptiveColour(0x141518, 0xFDFDFC);
  p.previewText = adaptiveColour(0xD9DBE0, 0x26272B);
  p.documentFill = adaptiveColour(0x2C2E33, 0xEEEEF1);
  p.primaryText = adaptiveColour(0xECEDF0, 0x1D1D1F);
  p.secondaryText = adaptiveColour(0x9AA0AA, 0x6E6E73);
  p.tertiaryText = adaptiveColour(0x6E737C, 0x8E8E93);
  p.mutedText = adaptiveColour(0x7D828C, 0x8A8D93);
  p.onAccent = adaptiveColour(0x1A1410, 0xFFFFFF);

  // Named so that the tint below follows any change to the accent; only the opacity differs.
  const ColourSpec accentDark = oklch(0.80, 0.15, 65);
  const ColourSpec accentLight = oklch(0.56, 0.16, 50);
  p.accent = adaptiveColour(accentDark, accentLight);
  p.accentTint = adaptiveColour(accentDark.withOpacity(0.14), accentLight.withOpacity(0.11));

  const ColourSpec successDark = oklch(0.78, 0.14, 160);
  const ColourSpec successLight = oklch(0.54, 0.13, 160);
  p.success = adaptiveColour(successDark, successLight);
  p.successTint = adaptiveColour(successDark.withOpacity(0.14), successLight.withOpacity(0.11));

  const ColourSpec warningDark = oklch(0.82, 0.14, 75);
  p.warning = adaptiveColour(warningDark, oklch(0.60, 0.15, 62));
  // Just the dark sides derive from the warning colour. The light ones have a lightness of their
  // own, 0.75 for the fill and 0.66 for the border against 0.60 for the warning itself.
  p.waitingFill = adaptiveColour(warningDark.withOpacity(0.08), oklch(0.75, 0.14, 75, 0.10));
  p.waitingBorder = adaptiveColour(warningDark.withOpacity(0.5), oklch(0.66, 0.15, 65, 0.55));

  const ColourSpec dangerDark = oklch(0.72, 0.15, 25);
  const ColourSpec dangerLight = oklch(0.55, 0.19, 25);
  p.danger = adaptiveColour(dangerDark, dangerLight);
  p.dangerTint = adaptiveColour(dangerDark.withOpacity(0.12), dangerLight.withOpacity(0.08));
  p.dangerBorder = adaptiveColour(dangerDark.withOpacity(0.45), dangerLight.withOpacity(0.35));

  // Here the dark side is the darker one, 0.62 against 0.70, the reverse of the accent with 0.80
  // against 0.56.
  p.folderTint = adaptiveColour(oklch(0.62, 0.11, 245), oklch(0.70, 0.13, 245));
  return p;
}

}  // namespace

const Palette& palette() {
  static const Palette kPalette = makePalette();  // thread-safe once-only start
  return kPalette;
}

}  // namespace norvo::kit
