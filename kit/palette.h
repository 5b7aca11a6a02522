// The app's palette: every colour its own views draw chrome with, each with a
// dark and a light side. Hex values are sRGB; the saturated colours are OKLCH
// converted once, on first use.
#pragma once

#include "kit/colour.h"

namespace norvo::kit {

struct Palette {
  AdaptiveColour pageBackground;
  AdaptiveColour surface;
  AdaptiveColour sidebarBackground;
  AdaptiveColour panelBackground;
  AdaptiveColour barBackground;
  AdaptiveColour paneBackground;
  AdaptiveColour cardBackground;
  AdaptiveColour cardBorder;
  AdaptiveColour sheetBackground;
  AdaptiveColour well;
  AdaptiveColour controlFill;
  AdaptiveColour selectionFill;
  AdaptiveColour separator;
  AdaptiveColour previewBackground;
  AdaptiveColour previewText;
  AdaptiveColour documentFill;
  AdaptiveColour primaryText;
  AdaptiveColour secondaryText;
  AdaptiveColour tertiaryText;
  AdaptiveColour mutedText;
  AdaptiveColour onAccent;
  AdaptiveColour accent;
  AdaptiveColour accentTint;
  AdaptiveColour success;
  AdaptiveColour successTint;
  AdaptiveColour warning;
  AdaptiveColour waitingFill;
  AdaptiveColour waitingBorder;
  AdaptiveColour danger;
  AdaptiveColour dangerTint;
  AdaptiveColour dangerBorder;
  AdaptiveColour folderTint;
};

// Made once, on the first call from any thread, and kept for the program's life.
const Palette& palette();

}  // namespace norvo::kit
