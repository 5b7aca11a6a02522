// Glyph runs: one piece of a row put on the cell grid.
//
// Box-drawing, block, braille, powerline and legacy-computing characters are
// left to the drawn shapes. The rest is shaped with HarfBuzz as one line over
// UTF-16, in the piece's face with fallback faces for East Asian characters
// and icons and fontconfig's substitute for what no face holds; "liga",
// "calt" and "dlig" are off unless the typeface turns ligatures on. Every
// glyph is then placed back on its character's cell by its cluster, so
// character n of a run starts in column run column + n (twice that for wide
// runs) whatever the faces' advances, and a ligature's glyphs keep their
// offsets from the cell of the character they belong to. Glyphs of faces
// that are not the terminal font are scaled to fit their cell.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "terminalkit/drawn_characters.h"
#include "terminalkit/face.h"
#include "terminalkit/fallbacks.h"
#include "terminalkit/font_choice.h"
#include "terminalkit/glyph_atlas.h"
#include "terminalkit/records.h"
#include "terminalkit/terminal_grid.h"

namespace norvo::terminalkit {

// Wide glyphs of other faces are scaled to at most this share of two cells.
inline constexpr double kWideGlyphShare = 0.96;

// One glyph where it is drawn: x of its origin and the baseline, in the
// row's coordinates (points, y downwards); the face's outline is scaled by
// `scale` around the origin.
struct TerminalPlacedGlyph {
  int face = 0;  // index into TerminalGlyphRun::faces
  std::uint32_t glyph = 0;
  double x = 0;
  double baseline = 0;
  double scale = 1;
};

// A drawn character of the run and the column it starts in.
struct TerminalDrawnCell {
  char32_t scalar = 0;
  int column = 0;
};

struct TerminalGlyphRun {
  std::vector<TerminalFace> faces;
  std::vector<TerminalPlacedGlyph> glyphs;
  std::vector<TerminalDrawnCell> drawn;  // columns at or past the screen's width are left out
  bool clipped = false;                  // the run reaches past the screen: clip at its right edge

  // The glyphs' images in one atlas, kept by the drawing code with the run
  // it shaped once: valid while that atlas has not been emptied since.
  struct Images {
    const TerminalGlyphAtlas* atlas = nullptr;
    std::size_t emptied = 0;
    std::vector<const TerminalGlyphImage*> images;  // none for a glyph without ink
  };
  mutable Images images;
};

// The faces of one renderer and what shaping needs of them.
class TerminalShaper {
 public:
  // Faces: regular, bold, italic, bold italic.
  TerminalShaper(TerminalFaces faces, std::shared_ptr<const TerminalFallbacks> fallbacks,
                 const TerminalCellMetrics& metrics, bool ligatures);
  // With fallbacks that `makeFallbacks` makes when a character first needs
  // them: text the shaper's own faces draw needs none.
  TerminalShaper(TerminalFaces faces, std::function<std::shared_ptr<const TerminalFallbacks>()> makeFallbacks,
                 const TerminalCellMetrics& metrics, bool ligatures);
  // The typeface's faces at the size; its fallbacks for the user's
  // languages, made when first needed: fitting the East Asian faces takes
  // tens of milliseconds that a screen of Latin text need not wait for.
  static TerminalShaper make(const TerminalTypeface& typeface, double fontSize, double scale);
  // Makes the shaper `make` would, for a thread to run ahead of the first
  // renderer, which takes it (waiting while it is being made) rather than
  // making its own. Returns what makes that shaper's fallbacks, for the
  // thread to run once the start is over; a renderer that needs them first
  // makes them itself, and they are made once. The font files read stay in
  // the process's font cache for every later shaper.
  static std::function<void()> makeAhead(const TerminalTypeface& typeface, double fontSize, double scale);

  // Places one piece of a row whose top is y and whose column 0 starts at x.
  // Runs are shaped once per text, face and kind and then only moved, until
  // more than kMaxShaped are kept and they are dropped whole.
  TerminalGlyphRun shape(const TerminalRun& run, int faceIndex, int columns, double x, double y) const;
  // The same run placed from column 0 of a row at (0, 0), every drawn
  // character kept, from the cache; valid until the next call.
  const TerminalGlyphRun& placed(const TerminalRun& run, int faceIndex) const;
  static constexpr std::size_t kMaxShaped = 4096;
  std::size_t shapedRuns() const { return shaped_->size(); }

  // The scale of a wide run's glyphs of one face with these advances.
  double wideGlyphScale(const TerminalFace& face, const std::vector<double>& advances) const;

  const TerminalFaces& faces() const { return faces_; }
  const std::set<std::string>& fontNames() const { return fontNames_; }
  // Made now if not yet; none for a shaper made without.
  const TerminalFallbacks* fallbacks() const;
  bool fallbacksMade() const;
  const TerminalCellMetrics& metrics() const { return metrics_; }
  bool ligatures() const { return ligatures_; }

 private:
  static TerminalShaper makeNow(const TerminalTypeface& typeface, double fontSize, double scale);
  struct Segment;
  std::vector<Segment> segments(const std::u32string& scalars, bool cluster, int faceIndex) const;
  // The run placed from column 0 of a row at (0, 0), every drawn character kept.
  TerminalGlyphRun place(const TerminalRun& run, int faceIndex) const;

  // Shared by the copies of a shaper, made once.
  struct Fallbacks {
    std::once_flag once;
    std::atomic<bool> made{false};
    std::function<std::shared_ptr<const TerminalFallbacks>()> make;
    std::shared_ptr<const TerminalFallbacks> fallbacks;
  };

  TerminalFaces faces_;
  std::shared_ptr<Fallbacks> fallbacks_;
  TerminalCellMetrics metrics_;
  bool ligatures_;
  std::set<std::string> fontNames_;
  // Placed runs by face index, wide and cluster flags, then text.
  std::shared_ptr<std::unordered_map<std::string, TerminalGlyphRun>> shaped_ =
      std::make_shared<std::unordered_map<std::string, TerminalGlyphRun>>();
};

}  // namespace norvo::terminalkit
