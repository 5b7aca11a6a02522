/*
 * Paints one terminal from its controller's current state. `draw` fills the background, then
 * gathers what a paint needs into a `Pass` that `drawRows` and `drawCursor` share. Rows are
 * painted in layers, with backgrounds, highlights, selection and matches under the text and link
 * underlines over it; the cursor, the scroll position marker and the bell's tint follow once the
 * rows are done. The glyph renderer is kept between paints and replaced when the controller's font
 * serial changes.
 */
#include "app/terminal/terminal_view_drawing.h"

#include "terminalkit/terminal_find.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace norvo::app_terminal {

namespace tk = terminalkit;

namespace {

constexpr double kInset = tk::TerminalViewCore::kInset;
// Added before flooring a row quotient, so that an edge computed as 2.9999999 counts as row 3.
constexpr double kAllowance = 0.001;

QColor qRgbColor(tk::Rgb rgb, double alpha = 1) { return qColor({rgb, alpha}); }

// The bar beside a prompt row, as the controller colours it.
void drawPromptMark(QPainter& painter, const tk::TerminalViewCore& core, std::int64_t row, double y) {
  const auto bar = core.promptBar(row, y);
  if (!bar) return;
  QPainterPath path;
  path.setFillRule(Qt::WindingFill);
  path.addRoundedRect(QRectF(bar->rect.x, bar->rect.y, bar->rect.width, bar->rect.height), 1.5, 1.5);
  painter.fillPath(path, qColor(bar->color));
}

}  // namespace

const QColor& TerminalViewDrawing::matchHighlight() {
  static const QColor color = QColor::fromRgbF(1, 0.906f, 0.416f, 0.75f);
  return color;
}

const QColor& TerminalViewDrawing::currentMatchHighlight() {
  static const QColor color = QColor::fromRgbF(1, 0.624f, 0.039f, 0.9f);
  return color;
}

// The returned reference holds only until a later call sees another font serial and replaces the
// renderer. A contrast change keeps the renderer and is set on it in place.
TerminalRenderer& TerminalViewDrawing::renderer(const tk::TerminalViewCore& core) {
  const tk::TerminalViewCore::Font& font = core.font();
  if (!renderer_ || serial_ != font.serial) {
    renderer_ = std::make_unique<TerminalRenderer>(font.typeface, font.fontSize, font.scale);
    serial_ = font.serial;
    ++renderersMade_;
  }
  if (renderer_->minimumContrast() != core.minimumContrast()) renderer_->setMinimumContrast(core.minimumContrast());
  return *renderer_;
}

// Lives for one `draw` call and is filled by position there, so the field order must match that
// initializer. Lengths are in unzoomed units.
struct TerminalViewDrawing::Pass {
  QPainter& painter;
  const tk::TerminalViewCore& core;
  const tk::TerminalModel& model;
  TerminalRenderer& renderer;
  const tk::TerminalThemeColors& theme;
  double cw, ch;
  QSizeF size;
  QRectF dirty;
  int visibleRows;
  std::int64_t top, history;
  std::optional<tk::TerminalSelectionRange> selection;
  // Holding the find object here keeps it alive for the whole paint, while `matches` is in use.
  std::shared_ptr<tk::TerminalFind> find;
  const tk::TerminalMatches* matches = nullptr;  // while the find bar shows
  std::optional<int> currentMatch;               // its index among this terminal's matches

  // The scroll fraction shifts rows up: with cells 20 high, an inset of 4 and a fraction of 5, row
  // 2 starts at 2 * 20 + 4 - 5 = 39.
  double rowY(std::int64_t visibleRow) const {
    return static_cast<double>(visibleRow) * ch + kInset - core.scrollFraction();
  }
};

void TerminalViewDrawing::draw(QPainter& painter, const tk::TerminalViewCore& core, const QRectF& dirtyRect) {
  // Reset before the early returns, so a paint that draws no rows leaves a count of zero.
  rowsVisited_ = 0;
  const QRectF bounds(0, 0, core.bounds.width, core.bounds.height);
  QRectF r = dirtyRect.intersected(bounds);
  if (r.isEmpty()) return;
  const tk::TerminalThemeColors& theme = core.theme.colors();
  // Comes before the model check, so a view without a model still shows the theme's background.
  painter.fillRect(r, qRgbColor(theme.background));
  const auto& model = core.model();
  if (!model || model->empty()) return;

  const double z = core.zoom();
  QSizeF size = bounds.size();
  painter.save();
  // The painter scales everything from here on, so the dirty rectangle and size are divided to
  // match: at zoom 2, a dirty span of 100 to 300 becomes 50 to 150.
  if (z != 1) {
    painter.scale(z, z);
    r = QRectF(r.topLeft() / z, r.size() / z);
    size /= z;
  }
  TerminalRenderer& rend = renderer(core);
  Pass pass{painter, core, *model, rend, theme, core.cellWidth(), core.cellHeight(), size, r,
            core.visibleGrid().rows, core.topLine(), core.historyCount(), core.selectionRange(), core.find.lock(),
            nullptr, std::nullopt};
  if (pass.find && pass.find->shown()) {
    pass.matches = pass.find->matches(model->id());
    // The current match may lie in another terminal, where its index would mean nothing for this
    // one's matches.
    if (const auto current = pass.find->currentMatch(); current && current->terminal == model->id()) {
      pass.currentMatch = current->index;
    }
  }
  drawRows(pass);
  painter.restore();
}

void TerminalViewDrawing::drawRows(Pass& p) {
  const double fraction = p.core.scrollFraction();
  const int first = std::max(0, static_cast<int>(std::floor((p.dirty.top() - kInset + fraction) / p.ch + kAllowance)));
  // `last` may equal `visibleRows`, because a fractional scroll uncovers part of one more row at
  // the bottom.
  const int last =
      std::min(p.visibleRows, static_cast<int>(std::floor((p.dirty.bottom() - kInset + fraction) / p.ch + kAllowance)));
  if (last < first) return;
  const tk::TerminalModel& model = p.model;
  const int columns = model.columns();
  const auto styles = std::span<const tk::TerminalStyle>(model.styles());
  const std::int64_t lineCount = p.history + model.rows();
  const auto cursorLine = p.history + model.cursor().row;
  for (int i = first; i <= last; ++i) {
    const std::int64_t idx = p.top + i;
    if (idx >= lineCount) break;
    ++rowsVisited_;
    const tk::TerminalLine& line = model.line(idx);
    const double y = p.rowY(i);
    // `idx` addresses the model's lines, while the selection, matches and link spans are compared
    // with this absolute number. Mixing the two would misplace them whenever `historyBase` is not
    // zero.
    const std::int64_t absolute = model.historyBase() + idx;
    p.renderer.drawBackgrounds(p.painter, line, styles, p.theme, columns, y, kInset);
    for (const tk::TerminalRun& run : line.runs) {
      if (run.style >= 0 && run.style < static_cast<int>(styles.size()) &&
          styles[run.style].flags.contains(tk::TerminalStyle::Flags::kHighlight)) {
        p.painter.fillRect(QRectF(run.column * p.cw + kInset, y, run.width() * p.cw, p.ch), matchHighlight());
      }
    }
    std::optional<std::pair<int, int>> selected;
    if (p.selection && p.selection->startLine <= absolute && absolute <= p.selection->endLine) {
      const int s = absolute == p.selection->startLine ? p.selection->startColumn : 0;
      const int e = absolute == p.selection->endLine ? p.selection->endColumn : columns;
      if (s < e) {
        const QRectF band(s * p.cw + kInset, y, (e - s) * p.cw, p.ch);
        if (p.theme.selection) {
          p.painter.fillRect(band, qRgbColor(*p.theme.selection));
        } else {
          // Inverted: each run's cells take its own text colour.
          p.painter.fillRect(band, qRgbColor(p.theme.foreground));
          for (const tk::TerminalRun& run : line.runs) {
            // Clamping cuts a run to the selection: columns 8 to 13 against 10 to 80 leave 10 to
            // 13, and a run outside collapses to nothing. Selected cells without a run keep the
            // foreground fill.
            const int from = std::clamp(run.column, s, e), to = std::clamp(run.column + run.width(), s, e);
            if (from >= to) continue;
            const auto colors = tk::styleColors(tk::styleAt(styles, run.style), p.theme);
            p.painter.fillRect(QRectF(from * p.cw + kInset, y, (to - from) * p.cw, p.ch), qColor(colors.text));
          }
        }
        selected = std::pair{s, e};
      }
    }
    if (p.matches) {
      for (const tk::TerminalMatches::Row& hit : p.matches->rows(absolute)) {
        const bool current = p.currentMatch && *p.currentMatch == hit.match;
        p.painter.fillRect(QRectF(hit.span.start * p.cw + kInset, y, (hit.span.end - hit.span.start) * p.cw, p.ch),
                           current ? currentMatchHighlight() : matchHighlight());
      }
    }
    TerminalRenderer::Row request{columns, std::nullopt, selected, std::nullopt};
    // A hidden cursor leaves the column unset in the request.
    if (idx == cursorLine && !model.cursor().hidden) request.cursorColumn = model.cursor().column;
    p.renderer.drawRow(p.painter, line, styles, p.core.theme, request, y, kInset);
    if (const auto& hovered = p.core.hoveredLink()) {
      // The link under the pointer, underlined over its cells.
      for (const tk::TerminalLink::Span& span : hovered->spans) {
        if (span.line != absolute) continue;
        const double thickness = std::max(1.0, p.core.font().metrics.lineThickness);
        p.painter.fillRect(QRectF(span.start * p.cw + kInset, y + p.ch - thickness - 1, (span.end - span.start) * p.cw,
                                  thickness),
                           qRgbColor(p.theme.foreground));
      }
    }
    if (line.mark && line.mark->prompt) drawPromptMark(p.painter, p.core, idx, y);
  }
  drawCursor(p);
  // The position marker, only while scrolled back and when the pane shows no scroll bar.
  const std::int64_t total = p.history + model.rows();
  if (p.core.drawsScrollPosition && p.core.scrollOffset() > 0 && p.visibleRows < total) {
    const double h = p.size.height() - 2 * kInset;
    // The knob is proportional but at least 24 long: 25 of 1000 rows on a 400 track would give
    // only 10.
    const double knob = std::max(24.0, p.visibleRows * h / static_cast<double>(total));
    // Runs from 0 at the oldest line to 1 at the bottom; dividing the scroll fraction by the cell
    // height turns it into rows.
    const double f = (p.core.scrollFraction() / p.ch + static_cast<double>(p.top)) /
                     std::max<double>(1, static_cast<double>(total - p.visibleRows));
    QPainterPath marker;
    marker.addRoundedRect(QRectF(p.size.width() - 6, (h - knob) * f + kInset, 3, knob), 1.5, 1.5);
    p.painter.fillPath(marker, qRgbColor(p.theme.foreground, 0.35));
  }
  if (const auto until = p.core.bellUntil(); until && *until > p.core.now()) {
    p.painter.fillRect(QRectF(QPointF(0, 0), p.size), qRgbColor(p.theme.foreground, 0.08));
  }
}

void TerminalViewDrawing::drawCursor(Pass& p) {
  const tk::TerminalModel& model = p.model;
  const tk::TerminalCursor& cursor = model.cursor();
  const std::int64_t k = p.history + cursor.row - p.top;
  // The row just past the last full one shows only while a fractional scroll uncovers it.
  const bool onView = (k >= 0 && k < p.visibleRows) || (k == p.visibleRows && p.core.scrollFraction() > 0);
  if (!onView || model.closed()) return;
  const double y = p.rowY(k);
  int c = cursor.column;
  const auto& unechoed = p.core.unechoed();
  // Unechoed text is drawn from the cursor's column and moves the drawn cursor past it: column 5
  // with text 3 cells wide gives 8. The model's cursor stays as it is.
  if (unechoed && unechoed->startRow == cursor.row) {
    p.renderer.drawOverlay(p.painter, unechoed->text, c, y, kInset, false, p.core.theme);
    c += tk::TerminalViewCore::textWidth(unechoed->text);
  }
  // Composed text takes the cursor's place, and being tested before `hidden`, it shows even when
  // the program hides the cursor.
  if (!p.core.markedText.empty()) {
    p.renderer.drawOverlay(p.painter, p.core.markedText, c, y, kInset, true, p.core.theme);
    return;
  }
  if (cursor.hidden) return;
  const tk::TerminalLine& line = model.line(p.history + cursor.row);
  // Stays null on a cell no run covers; the cursor is then one cell wide and uses style 0.
  const tk::TerminalRun* covering = nullptr;
  for (const tk::TerminalRun& run : line.runs) {
    if (run.column <= c && c < run.column + run.width()) covering = &run;
  }
  const bool wide = covering && covering->wide;
  // On the right half of a wide character the cursor still covers that
  // character's two cells, not half of it and half of the next.
  if (wide && (c - covering->column) % 2 == 1) --c;
  // For a wide run starting at column 4, a cursor at column 7 has been moved to 6 and spans 6 and
  // 7.
  const double w = wide ? 2 * p.cw : p.cw;
  const QRectF cell(c * p.cw + kInset, y, w, p.ch);
  const auto styles = std::span<const tk::TerminalStyle>(model.styles());
  const auto colors = tk::styleColors(tk::styleAt(styles, covering ? covering->style : 0), p.theme);
  const QColor cursorColor = p.theme.cursor ? qRgbColor(*p.theme.cursor) : qColor(colors.text);
  // Text under a block takes the theme's cursor text colour if set. Otherwise, when the cursor
  // borrowed the cell's text colour, it takes the cell's own background, so the two swap; failing
  // that, the theme's background.
  tk::TerminalDrawColor textColor{p.theme.background, 1};
  if (p.theme.cursorText) {
    textColor = {*p.theme.cursorText, 1};
  } else if (!p.theme.cursor && colors.background) {
    textColor = *colors.background;
  }
  p.painter.save();
  switch (cursor.shape) {
    case tk::TerminalCursorShape::kUnderline:
      p.painter.fillRect(QRectF(cell.left(), cell.bottom() - 2, w, 2), cursorColor);
      break;
    case tk::TerminalCursorShape::kBar:
      p.painter.fillRect(QRectF(cell.left(), y, std::max(p.cw / 7, 1.5), p.ch), cursorColor);
      break;
    case tk::TerminalCursorShape::kBlock:
      if (p.core.focused()) {
        p.painter.fillRect(cell, cursorColor);
        // `drawRow` paints the whole line, so without this clip every character in the row would
        // be redrawn in the cursor's text colour. Intersecting keeps any clip already set.
        p.painter.setClipRect(cell, Qt::IntersectClip);
        TerminalRenderer::Row request{model.columns(), textColor, std::nullopt, c};
        p.renderer.drawRow(p.painter, line, styles, p.core.theme, request, y, kInset);
      } else {
        p.painter.setPen(QPen(cursorColor, 1));
        p.painter.setBrush(Qt::NoBrush);
        // The half-unit inset keeps the one-unit outline inside the cell.
        p.painter.drawRect(cell.adjusted(0.5, 0.5, -0.5, -0.5));
      }
      break;
  }
  p.painter.restore();
}

}  // namespace norvo::app_terminal
