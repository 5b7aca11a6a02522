/*
 * Turns a line's runs into coloured pieces ready for drawing, and builds such lines from plain
 * overlay text. For each run the style is looked up and resolved against the theme, the run is cut
 * where the cursor or a recolouring selection needs it, and each piece then gets its text colour
 * from the selection, contrast and faint rules. Cutting works on decoded scalars, so column
 * arithmetic never splits a UTF-8 sequence.
 */
#include "terminalkit/row_layout.h"

#include <utf8proc.h>

#include <algorithm>

#include "base/utf8.h"
#include "terminalkit/terminal_grid.h"

namespace norvo::terminalkit {
namespace {

TerminalDrawColor opaque(Rgb c) { return {c, 1.0}; }

TerminalDrawColor withAlpha(TerminalDrawColor c, double alpha) {
  c.alpha = alpha;
  return c;
}

// The cursor gives three cuts: column 5 yields 5, 6 and 7. The selection is dereferenced without a
// check, so recolouring may be true only when the request has one. Cuts may be unsorted, repeated
// or outside a run; splitRun filters them.
std::vector<int> cutColumns(const TerminalRowRequest& request, bool recolouring) {
  std::vector<int> cuts;
  if (request.cursorColumn && request.ligatures) {
    for (int d = 0; d < 3; ++d) cuts.push_back(*request.cursorColumn + d);
  }
  if (recolouring) {
    cuts.push_back(request.selection->first);
    cuts.push_back(request.selection->second);
  }
  return cuts;
}

}  // namespace

Rgb resolveColor(const TerminalColor& color, const TerminalThemeColors& theme) {
  // An index above 255 is clamped to the last palette entry, keeping the lookup in bounds.
  if (color.kind == TerminalColor::Kind::kIndex) return theme.palette[std::min<std::uint32_t>(color.value, 255)];
  return color.value & 0xFFFFFF;
}

TerminalStyleColors styleColors(const TerminalStyle& style, const TerminalThemeColors& theme) {
  const TerminalDrawColor text = opaque(style.foreground ? resolveColor(*style.foreground, theme) : theme.foreground);
  std::optional<TerminalDrawColor> background;
  if (style.background) background = opaque(resolveColor(*style.background, theme));
  if (!style.flags.contains(TerminalStyle::Flags::kInverse)) return {text, background};
  // After the swap the background is always set, since the former text colour is never absent.
  return {background.value_or(opaque(theme.background)), text};
}

const TerminalStyle& styleAt(std::span<const TerminalStyle> styles, int index) {
  // The default is static because a reference to it is returned and layoutRow stores its address.
  static const TerminalStyle kDefault;
  if (index < 0 || static_cast<std::size_t>(index) >= styles.size()) return kDefault;
  return styles[static_cast<std::size_t>(index)];
}

std::u32string scalarsOf(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t c = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &c);
    // Stepping a single byte after a decoding error resynchronises on the next valid sequence and
    // guarantees that the loop ends.
    if (n <= 0) {
      c = 0xFFFD;
      n = 1;
    }
    out.push_back(static_cast<char32_t>(c));
    p += n;
    left -= n;
  }
  return out;
}

std::string utf8Of(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (char32_t c : scalars) base::appendUtf8(out, c);
  return out;
}

std::vector<TerminalRun> splitRun(const TerminalRun& run, std::span<const int> cuts) {
  if (run.cluster || run.cells <= 1) return {run};
  const int w = run.wide ? 2 : 1;
  std::vector<int> offsets;
  for (int c : cuts) {
    const int d = c - run.column;
    // Turns a screen column into a character offset, dropping cuts at or beyond the run's edges
    // and those inside a wide character. For a wide run of 4 cells at column 10, cut 12 gives d =
    // 2 and offset 1, while 11 gives d = 1 and is ignored.
    if (d > 0 && d < run.cells * w && d % w == 0) offsets.push_back(d / w);
  }
  std::sort(offsets.begin(), offsets.end());
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  if (offsets.empty()) return {run};
  const std::u32string scalars = scalarsOf(run.text);
  // Offsets count cells but index scalars, which is valid only when the two counts match.
  if (scalars.size() != static_cast<std::size_t>(run.cells)) return {run};
  // The run's end acts as a last boundary, so the loop also emits the tail.
  offsets.push_back(run.cells);
  std::vector<TerminalRun> pieces;
  int previous = 0;
  for (int boundary : offsets) {
    TerminalRun piece;
    piece.text = utf8Of(std::u32string_view(scalars).substr(previous, boundary - previous));
    piece.style = run.style;
    piece.wide = run.wide;
    piece.column = run.column + w * previous;
    piece.cells = boundary - previous;
    pieces.push_back(std::move(piece));
    previous = boundary;
  }
  return pieces;
}

std::vector<TerminalRowPiece> layoutRow(const TerminalLine& line, std::span<const TerminalStyle> styles,
                                        const TerminalThemeColors& theme, const TerminalRowRequest& request,
                                        TerminalContrastCache& contrast) {
  const bool selected = request.selection && request.selection->first < request.selection->second;
  // A theme with a selection colour but no selection text colour keeps the
  // text's own colours and only judges contrast against the selection.
  const bool keepsColours = selected && !theme.selectionText && theme.selection;
  // Cuts at the selection's edges are needed only when the text colour changes there; without them
  // a ligature across the edge stays whole.
  const bool recolouring = selected && !keepsColours;
  const std::vector<int> cuts = cutColumns(request, recolouring);

  std::vector<TerminalRowPiece> out;
  for (const TerminalRun& run : line.runs) {
    if (run.column >= request.columns) continue;
    const TerminalStyle& style = styleAt(styles, run.style);
    const TerminalStyleColors colors = styleColors(style, theme);
    const int face = (style.flags.contains(TerminalStyle::Flags::kBold) ? 1 : 0) +
                     (style.flags.contains(TerminalStyle::Flags::kItalic) ? 2 : 0);
    const bool decorated = style.underline != TerminalStyle::Underline::kNone ||
                           style.flags.contains(TerminalStyle::Flags::kStrikethrough) ||
                           style.flags.contains(TerminalStyle::Flags::kOverline);
    const bool faint = style.flags.contains(TerminalStyle::Flags::kFaint);
    std::vector<TerminalRun> pieces = cuts.empty() ? std::vector<TerminalRun>{run} : splitRun(run, cuts);
    for (TerminalRun& piece : pieces) {
      const TerminalDrawColor cell = colors.background.value_or(opaque(theme.background));
      // A piece is judged by its first column alone, so an uncut run that starts left of the
      // selection counts as outside it.
      const bool inSelection =
          selected && request.selection->first <= piece.column && piece.column < request.selection->second;
      TerminalDrawColor text = colors.text;
      TerminalDrawColor against = cell;
      if (recolouring && inSelection) {
        // With neither theme colour set this is inverse video: text takes the cell's background
        // and is judged against the cell's text colour.
        text = theme.selectionText ? opaque(*theme.selectionText) : cell;
        against = theme.selection ? opaque(*theme.selection) : colors.text;
      } else if (keepsColours && inSelection) {
        against = opaque(*theme.selection);
      }
      TerminalRowPiece p;
      // A forced foreground overrides selection colours, contrast and faintness, but the cuts
      // still apply, so pieces keep the same boundaries.
      if (request.foreground) {
        p.glyph = p.shape = *request.foreground;
      } else {
        p.glyph = request.minimumContrast > 1 ? contrast.color(text, against, request.minimumContrast) : text;
        p.shape = text;
        if (faint) {
          p.glyph = withAlpha(p.glyph, kFaintAlpha);
          p.shape = withAlpha(text, kFaintAlpha);
        }
      }
      p.run = std::move(piece);
      // Points into the caller's styles, or at the static default, so the styles must outlive the
      // pieces.
      p.style = &style;
      p.face = face;
      p.invisible = style.flags.contains(TerminalStyle::Flags::kInvisible);
      p.decorated = decorated;
      out.push_back(std::move(p));
    }
  }
  return out;
}

TerminalOverlay overlayLine(std::string_view text, int column) {
  TerminalOverlay overlay;
  for (char32_t c : scalarsOf(text)) {
    const int width = TerminalGrid::columns(c);
    // Joining adds no width, so later runs keep their columns. With no run before it, the scalar
    // becomes a run and adds zero to the width.
    if (width == 0 && !overlay.line.runs.empty()) {
      TerminalRun& last = overlay.line.runs.back();
      base::appendUtf8(last.text, c);
      last.cluster = true;
      continue;
    }
    TerminalRun run;
    base::appendUtf8(run.text, c);
    run.wide = width == 2;
    run.column = column + overlay.width;
    run.cells = 1;
    overlay.line.runs.push_back(std::move(run));
    overlay.width += width;
  }
  return overlay;
}

}  // namespace norvo::terminalkit
