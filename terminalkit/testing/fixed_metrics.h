// Tests only: cell metrics of whole points (8 × 16, ascent 12), so that the
// controller's geometry sums in tests are exact.
#pragma once

#include <algorithm>

#include "terminalkit/font_choice.h"
#include "terminalkit/terminal_grid.h"

namespace norvo::terminalkit::testing {

inline TerminalCellMetrics fixedMetrics(const TerminalTypeface&, double fontSize, double scale) {
  TerminalCellMetrics m;
  m.fontSize = fontSize;
  m.pixel = 1 / std::max(1.0, scale);
  m.cellWidth = 8;
  m.cellHeight = 16;
  m.ascent = 12;
  return m;
}

}  // namespace norvo::terminalkit::testing
