#include "terminalkit/terminal_grid.h"

#include <hb.h>

#include <algorithm>
#include <cmath>

#include "engine/term/width.h"

namespace norvo::terminalkit {

TerminalFaceNumbers TerminalFaceNumbers::of(const TerminalFace& face) {
  hb_font_extents_t extents{};
  hb_font_get_h_extents(face.hbFont(), &extents);
  return {face.advance(U'M'), extents.ascender / 64.0, -extents.descender / 64.0, extents.line_gap / 64.0};
}

TerminalCellMetrics TerminalCellMetrics::make(double fontSize, double scale, double lineSpacing,
                                              const TerminalFaceNumbers& face) {
  TerminalCellMetrics m;
  m.fontSize = fontSize;
  m.pixel = 1 / std::max(1.0, scale);
  m.lineThickness = std::max(1.0, nearest(fontSize / 13));
  m.cellWidth = std::ceil(face.advance / m.pixel) * m.pixel;
  const double natural = face.ascent + face.descent + face.leading;
  const double spacing = std::isfinite(lineSpacing) ? std::clamp(lineSpacing, kMinSpacing, kMaxSpacing) : 1.0;
  m.cellHeight = std::ceil(spacing * natural / m.pixel) * m.pixel;
  m.ascent = nearest(((m.cellHeight - natural) / 2 + face.ascent) / m.pixel) * m.pixel;
  return m;
}

TerminalCellMetrics TerminalCellMetrics::forTypeface(const TerminalTypeface& typeface, double fontSize, double scale) {
  return make(fontSize, scale, typeface.lineSpacing, TerminalFaceNumbers::of(typeface.font.font(fontSize)));
}

TerminalSize TerminalGrid::contentSize(int columns, int rows, const TerminalCellMetrics& m) {
  return {columns * m.cellWidth + 2 * kInset, rows * m.cellHeight + 2 * kInset};
}

TerminalSize TerminalGrid::contentSize(int columns, int rows, const TerminalTypeface& typeface, double fontSize,
                                       double scale) {
  return contentSize(columns, rows, TerminalCellMetrics::forTypeface(typeface, fontSize, scale));
}

int TerminalGrid::columns(char32_t scalar) { return term::runeWidth(static_cast<std::int32_t>(scalar)); }

}  // namespace norvo::terminalkit
