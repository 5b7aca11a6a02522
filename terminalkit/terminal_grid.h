// The cell grid of a terminal view: the inset around the cells, the size of
// one cell at a font size and backing scale, and the columns one Unicode
// scalar takes.
//
// Sizes are in points; one device pixel is 1 / max(1, scale) points. Cell
// edges and the baseline sit on whole device pixels so that rows and drawn
// shapes join without seams.
#pragma once

#include <cmath>

#include "terminalkit/font_choice.h"

namespace norvo::terminalkit {

// A face's own numbers in points, as the cell grid needs them.
struct TerminalFaceNumbers {
  double advance = 0;  // of "M"
  double ascent = 0;
  double descent = 0;  // positive below the baseline
  double leading = 0;

  static TerminalFaceNumbers of(const TerminalFace& face);
};

struct TerminalCellMetrics {
  // Line spacings outside these are clamped; one that is not finite is 1.
  static constexpr double kMinSpacing = 0.9;
  static constexpr double kMaxSpacing = 1.2;

  double fontSize = 0;
  double pixel = 1;          // one device pixel in points
  double lineThickness = 1;  // of drawn lines: whole points, not snapped
  double cellWidth = 0;
  double cellHeight = 0;
  double ascent = 0;  // from the row's top to the baseline

  static TerminalCellMetrics make(double fontSize, double scale, double lineSpacing, const TerminalFaceNumbers& face);
  // The metrics of a typeface's regular face at a size and scale.
  static TerminalCellMetrics forTypeface(const TerminalTypeface& typeface, double fontSize, double scale);
};

struct TerminalSize {
  double width = 0;
  double height = 0;
  bool operator==(const TerminalSize&) const = default;
};

class TerminalGrid {
 public:
  // Margin on each side between the view's bounds and the cells.
  static constexpr double kInset = 6;

  // The size that holds `columns` × `rows` cells and the inset on every side.
  static TerminalSize contentSize(int columns, int rows, const TerminalCellMetrics& metrics);
  static TerminalSize contentSize(int columns, int rows, const TerminalTypeface& typeface, double fontSize,
                                  double scale);
  // Columns of one scalar (0, 1 or 2) as the emulator counts them, so text
  // typed ahead of the output sits where the output will.
  static int columns(char32_t scalar);
};

// The nearest integer, halves away from zero.
inline double nearest(double v) { return static_cast<double>(std::llround(v)); }

}  // namespace norvo::terminalkit
