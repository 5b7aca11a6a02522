// The kit's colours by the roles the help's views give them.
#pragma once

#include "kit/palette.h"

namespace norvo::app_help::colours {

inline const kit::AdaptiveColour& sidebarFill() { return kit::palette().pageBackground; }
inline const kit::AdaptiveColour& pageFill() { return kit::palette().surface; }
// One-point rules, dividers and the bar under a first-level heading.
inline const kit::AdaptiveColour& hairline() { return kit::palette().separator; }
// The quote bar and table borders.
inline const kit::AdaptiveColour& border() { return kit::palette().cardBorder; }
// Behind code and table header cells.
inline const kit::AdaptiveColour& codeBackground() { return kit::palette().controlFill; }

}  // namespace norvo::app_help::colours
