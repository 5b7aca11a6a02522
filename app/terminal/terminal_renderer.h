// TerminalRenderer: draws the text of a terminal's rows on the cell grid
// with QPainter: glyphs from the atlas placed by the glyph runs, drawn shapes
// for box drawing, blocks, braille and powerline symbols, and underlines,
// strikethrough and overline.
//
// The caller paints backgrounds, the selection fill, search highlights and
// the cursor around drawRow, row by row; for a block cursor it clips to the
// cursor cell and draws the cursor's row again with the cursor-text colour as
// foreground. Coordinates are points, y downwards; the painter's device
// carries the backing scale the renderer was made for.
#pragma once

#include <QColor>
#include <QImage>
#include <climits>
#include <memory>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/terminal/drawn_shapes.h"
#include "app/terminal/raster_target.h"
#include "terminalkit/contrast.h"
#include "terminalkit/glyph_atlas.h"
#include "terminalkit/glyph_run.h"
#include "terminalkit/row_layout.h"
#include "terminalkit/theme.h"

class QPainter;

namespace norvo::app_terminal {

using terminalkit::TerminalDrawColor;

QColor qColor(const TerminalDrawColor& color);

class TerminalRenderer {
 public:
  // Tinted glyph images kept; more at a miss empty them whole.
  static constexpr std::size_t kMaxTinted = 8192;
  // Screen width for text that nothing clips (overlays).
  static constexpr int kUnclipped = INT_MAX;

  TerminalRenderer(const terminalkit::TerminalTypeface& typeface, double fontSize, double scale);
  // With faces and fallbacks chosen by the caller.
  TerminalRenderer(terminalkit::TerminalShaper shaper, const terminalkit::TerminalTypeface& typeface, double scale);

  // What one row's drawing needs besides the line.
  struct Row {
    int columns = 0;                                // the screen width
    std::optional<TerminalDrawColor> foreground;    // all text in this colour
    std::optional<std::pair<int, int>> selection;   // selected columns [first, second)
    std::optional<int> cursorColumn;                // the cursor is on this row
  };

  void drawRow(QPainter& painter, const terminalkit::TerminalLine& line,
               std::span<const terminalkit::TerminalStyle> styles, const terminalkit::TerminalTheme& theme,
               const Row& row, double y, double x);
  // The backgrounds of a row's runs that have one, runs of one colour side
  // by side filled as one.
  void drawBackgrounds(QPainter& painter, const terminalkit::TerminalLine& line,
                       std::span<const terminalkit::TerminalStyle> styles, const terminalkit::TerminalThemeColors& theme,
                       int columns, double y, double x);
  // A short text over the cells from `column` on the theme's background,
  // underlined for an input method's marked text.
  void drawOverlay(QPainter& painter, std::string_view text, int column, double y, double x, bool underlined,
                   const terminalkit::TerminalTheme& theme);
  // One piece of a row in its colours: glyphs in `glyph`, solid shapes in `shape`.
  void drawGlyphRun(QPainter& painter, const terminalkit::TerminalRun& run, int face, TerminalDrawColor glyph,
                    TerminalDrawColor shape, int columns, double y, double x);

  static terminalkit::TerminalStyleColors styleColors(const terminalkit::TerminalStyle& style,
                                                      const terminalkit::TerminalTheme& theme) {
    return terminalkit::styleColors(style, theme.colors());
  }
  static std::vector<terminalkit::TerminalRun> split(const terminalkit::TerminalRun& run, std::span<const int> cuts) {
    return terminalkit::splitRun(run, cuts);
  }

  double fontSize() const { return metrics().fontSize; }
  double cellWidth() const { return metrics().cellWidth; }
  double cellHeight() const { return metrics().cellHeight; }
  double ascent() const { return metrics().ascent; }
  double pixel() const { return metrics().pixel; }
  double lineThickness() const { return metrics().lineThickness; }
  double scale() const { return scale_; }
  const terminalkit::TerminalCellMetrics& metrics() const { return shaper_.metrics(); }
  const terminalkit::TerminalTypeface& typeface() const { return typeface_; }
  const terminalkit::TerminalShaper& shaper() const { return shaper_; }

  double minimumContrast() const { return minimumContrast_; }
  void setMinimumContrast(double minimum) { minimumContrast_ = minimum; }

  const terminalkit::TerminalGlyphAtlas& atlas() const { return atlas_; }
  const TerminalDrawnShapeCache& drawnShapes() const { return shapes_; }
  const terminalkit::TerminalContrastCache& contrast() const { return contrast_; }

  // Rows are drawn straight into the painter's image where it allows
  // (TerminalRasterTarget), else through QPainter; both give the same
  // pixels. Off, everything goes through QPainter.
  void setDirectDrawing(bool direct) { direct_ = direct; }
  // Coverages and colours kept for direct drawing; more at a miss empty
  // them whole.
  static constexpr std::size_t kMaxCoverages = 4096;

 private:
  // The line kinds of decorations: the underline's kinds, then these.
  static constexpr int kStrikethrough = 100, kOverline = 101;

  std::optional<TerminalRasterTarget> target(QPainter& painter, double x, double y) const;
  void drawGlyphRun(QPainter& painter, TerminalRasterTarget* target, const terminalkit::TerminalRun& run, int face,
                    TerminalDrawColor glyph, TerminalDrawColor shape, int columns, double y, double x);
  void drawDecorations(QPainter& painter, TerminalRasterTarget* target, const terminalkit::TerminalRowPiece& piece,
                       const terminalkit::TerminalThemeColors& theme, int columns, double y, double x);
  // One decoration line of `kind` from x0 to x1 on the row whose top is y.
  void strokeLine(QPainter& painter, int kind, const QColor& color, double x0, double x1, double y) const;
  void drawShapes(QPainter& painter, const terminalkit::TerminalGlyphRun& run, bool wide, TerminalDrawColor glyph,
                  TerminalDrawColor shape, double y, double x);
  void drawGlyphs(QPainter& painter, const terminalkit::TerminalGlyphRun& run, TerminalDrawColor color);
  // The direct forms of the two above, for a run placed from column 0.
  void blendShapes(TerminalRasterTarget& target, const terminalkit::TerminalGlyphRun& placed,
                   const terminalkit::TerminalRun& run, int columns, TerminalDrawColor glyph, TerminalDrawColor shape,
                   double y, double x);
  void blendGlyphs(QPainter& painter, TerminalRasterTarget& target, const terminalkit::TerminalGlyphRun& placed,
                   const terminalkit::TerminalRun& run, int columns, TerminalDrawColor color, double y, double x);
  void drawGlyph(QPainter& painter, const terminalkit::TerminalGlyphImage& image, TerminalDrawColor color,
                 double originX, double baseline);
  const QImage* tinted(const terminalkit::TerminalGlyphImage& image, TerminalDrawColor color);
  // A glyph mask's tint in a colour, its pixels as tinted() makes them; a
  // solid colour's through coverage. Both over the usual destination `under`.
  // The atlas images of a run's glyphs, kept with the run.
  const std::vector<const terminalkit::TerminalGlyphImage*>& glyphImages(const terminalkit::TerminalGlyphRun& placed);
  const TerminalTint& glyphTint(const QColor& color, std::uint32_t under);
  const TerminalTint& solidTint(const QColor& color, std::uint32_t under);
  std::uint32_t solid(const QColor& color);
  const TerminalCoverage& shapeCoverage(char32_t scalar, bool wide, const DrawnShape& shape);
  const TerminalCoverage& lineCoverage(int kind, int deviceWidth, double width);
  const TerminalPlacedPixels& scaledColorGlyph(const terminalkit::TerminalGlyphImage& image);

  terminalkit::TerminalShaper shaper_;
  terminalkit::TerminalTypeface typeface_;
  double scale_;
  double minimumContrast_ = 1.5;
  terminalkit::TerminalGlyphAtlas atlas_;
  TerminalDrawnShapeCache shapes_;
  terminalkit::TerminalContrastCache contrast_;
  struct TintKey {
    std::uint64_t serial;
    std::uint32_t argb;
    bool operator==(const TintKey&) const = default;
  };
  struct TintHash {
    std::size_t operator()(const TintKey& k) const { return std::hash<std::uint64_t>()(k.serial * 31 + k.argb); }
  };
  std::unordered_map<TintKey, QImage, TintHash> tinted_;
  bool direct_ = true;
  // By colour (ARGB, or premultiplied for solids) and the destination.
  std::unordered_map<std::uint64_t, std::unique_ptr<TerminalTint>> glyphTints_, solidTints_;
  std::unordered_map<std::uint64_t, std::uint32_t> solids_;
  std::unordered_map<std::uint64_t, TerminalCoverage> shapeCoverages_;  // by scalar and width
  std::unordered_map<std::uint64_t, TerminalCoverage> lineCoverages_;   // by kind and device width
  std::unordered_map<std::uint64_t, TerminalPlacedPixels> scaledColorGlyphs_;  // by atlas serial
};

}  // namespace norvo::app_terminal
