// How one row of the screen is cut into pieces and coloured before it is
// drawn: style colours (theme, inverse), the cuts at the cursor (so a
// ligature breaks there) and at a recolouring selection, the selection's
// colours, faint text and minimum contrast.
//
// The drawing code takes the pieces in order; backgrounds, the selection
// fill and the cursor are painted by its caller around them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "terminalkit/color.h"
#include "terminalkit/contrast.h"
#include "terminalkit/records.h"
#include "terminalkit/theme.h"

namespace norvo::terminalkit {

// Alpha of faint text, set rather than multiplied.
inline constexpr double kFaintAlpha = 0.55;

struct TerminalStyleColors {
  TerminalDrawColor text;
  std::optional<TerminalDrawColor> background;  // none: the theme's background shows
};

// A palette index or a direct colour as drawn.
Rgb resolveColor(const TerminalColor& color, const TerminalThemeColors& theme);
// The text colour and cell background of a style; inverse swaps them, the
// theme's colours standing in for absent ones.
TerminalStyleColors styleColors(const TerminalStyle& style, const TerminalThemeColors& theme);
// The style of a run, or the default style for an index outside the list.
const TerminalStyle& styleAt(std::span<const TerminalStyle> styles, int index);

// A run cut at columns that fall on its character boundaries. Cluster runs,
// one-cell runs and runs whose text holds more scalars than cells (combining
// marks) come back whole.
std::vector<TerminalRun> splitRun(const TerminalRun& run, std::span<const int> cuts);

// The Unicode scalars of UTF-8 text; a bad byte reads as U+FFFD.
std::u32string scalarsOf(std::string_view text);
std::string utf8Of(std::u32string_view scalars);

// What the caller asks of one row.
struct TerminalRowRequest {
  int columns = 0;  // the screen width: runs from here on are not drawn
  std::optional<TerminalDrawColor> foreground;  // all text in this colour (the block cursor's redraw)
  std::optional<std::pair<int, int>> selection;  // selected columns [first, second)
  std::optional<int> cursorColumn;                // the cursor is on this row
  bool ligatures = false;                         // the typeface joins characters
  double minimumContrast = 1;
};

// One piece of the row, coloured.
struct TerminalRowPiece {
  TerminalRun run;
  const TerminalStyle* style = nullptr;
  int face = 0;  // bold + 2 × italic
  TerminalDrawColor glyph;  // text and line-like shapes
  TerminalDrawColor shape;  // solid shapes: blocks match backgrounds in this colour
  bool invisible = false;   // decorations only
  bool decorated = false;   // underline, strikethrough or overline
};

// The pieces of a row in drawing order. The contrast cache is asked only when
// the minimum is above 1 and no foreground is given.
std::vector<TerminalRowPiece> layoutRow(const TerminalLine& line, std::span<const TerminalStyle> styles,
                                        const TerminalThemeColors& theme, const TerminalRowRequest& request,
                                        TerminalContrastCache& contrast);

// An overlay text (typed ahead, or an input method's marked text) as one
// line from `column`: a zero-width scalar joins the run before it as a
// cluster, a wide scalar makes a wide run. Also gives the width in columns.
struct TerminalOverlay {
  TerminalLine line;
  int width = 0;
};
TerminalOverlay overlayLine(std::string_view text, int column);

}  // namespace norvo::terminalkit
