// TerminalViewDrawing: the one drawing pass of a terminal view. It paints
// the background, the visible rows with their backgrounds, trigger
// highlights, selection and find hits, the text of each row through the
// renderer, prompt markers, the hovered link's underline, pending and marked
// text, the cursor, the scroll-position marker and the visual bell, reading
// (never changing) the controller's state.
//
// It keeps the renderer made from the controller's font and makes a new one
// when the controller's font serial changes. Coordinates are the view's
// points, y downwards; the painter's device carries the backing scale.
#pragma once

#include <QRectF>
#include <cstdint>
#include <memory>

#include "app/terminal/terminal_renderer.h"
#include "terminalkit/terminal_view_core.h"

class QPainter;

namespace norvo::app_terminal {

class TerminalViewDrawing {
 public:
  // Find hits other than the current one, and text a trigger highlighted.
  static const QColor& matchHighlight();
  static const QColor& currentMatchHighlight();

  // Draws what of the view meets `dirty`.
  void draw(QPainter& painter, const terminalkit::TerminalViewCore& core, const QRectF& dirty);
  // The renderer for the controller's current font, made when it changed.
  TerminalRenderer& renderer(const terminalkit::TerminalViewCore& core);

  // Renderers made so far, and rows visited by the last pass.
  std::uint64_t renderersMade() const { return renderersMade_; }
  int rowsVisited() const { return rowsVisited_; }

 private:
  struct Pass;
  void drawRows(Pass& pass);
  void drawCursor(Pass& pass);

  std::unique_ptr<TerminalRenderer> renderer_;
  std::uint64_t serial_ = 0;
  std::uint64_t renderersMade_ = 0;
  int rowsVisited_ = 0;
};

}  // namespace norvo::app_terminal
