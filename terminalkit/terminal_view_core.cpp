/*
 * Turns view points into terminal cells and lines, holds the scroll position, and decides what to
 * repaint when the model, font or scroll position changes. The position is a pair: scrollOffset_
 * counts lines back from the live top, and scrollFraction_ is how many points of the top row are
 * hidden above the edge. The top line, hit testing and the cursor rectangle are derived from that
 * pair, the zoom and the cell metrics. Each change updates the pair first, then publishes it to
 * the shared scroll state, and then invalidates either the touched rows or the whole view.
 */
#include "terminalkit/terminal_view_core.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "platform/system_log.h"
#include "terminalkit/shipped_themes.h"

namespace norvo::terminalkit {

namespace {

// Measured in cells, this absorbs floating-point error before a floor: at a cell width of 8,
// 639.999 points give 79.999875, which still counts as 80 columns.
constexpr double kAllowance = 0.001;

void logDebug(const std::string& text) {
  platform::systemLog(platform::SystemLogLevel::debug, "Norvo", "TerminalKit", text);
}

}  // namespace

TerminalRect TerminalRect::intersected(const TerminalRect& o) const {
  const double left = std::max(x, o.x), top = std::max(y, o.y);
  const double right = std::min(maxX(), o.maxX()), bottom = std::min(maxY(), o.maxY());
  // Rectangles that only touch count as disjoint: spans 0 to 10 and 10 to 20 give zero width. The
  // size is set to zero so that it never goes negative.
  if (right <= left || bottom <= top) return {left, top, 0, 0};
  return {left, top, right - left, bottom - top};
}

std::shared_ptr<TerminalViewCore> TerminalViewCore::make(double fontSize, double scale) {
  return make(fontSize, scale, Options());
}

// The private constructor rules out std::make_shared. Shared ownership is required, because the
// callbacks reach the controller through weak_from_this(), which is empty for an object no
// shared_ptr owns.
std::shared_ptr<TerminalViewCore> TerminalViewCore::make(double fontSize, double scale, Options options) {
  return std::shared_ptr<TerminalViewCore>(new TerminalViewCore(fontSize, scale, std::move(options)));
}

TerminalViewCore::TerminalViewCore(double fontSize, double scale, Options options)
    : theme(TerminalThemes::basicLight()),
      queue_(std::move(options.queue)),
      clock_(std::move(options.clock)),
      measure_(options.measure ? std::move(options.measure) : Measure(&TerminalCellMetrics::forTypeface)) {
  font_.typeface.font = TerminalFontChoice::defaultForLanguages();
  font_.fontSize = fontSize;
  font_.scale = scale;
  font_.metrics = measure_(font_.typeface, fontSize, scale);
  // Starts at 1, so the first font already differs from a default-constructed Font, whose serial
  // is 0.
  font_.serial = 1;
}

// Without a queue the work is dropped, not run at once.
void TerminalViewCore::later(std::chrono::milliseconds delay, std::function<void(TerminalViewCore&)> fn) {
  if (!queue_) return;
  queue_->postAfter(delay, [weak = weak_from_this(), fn = std::move(fn)] {
    if (auto self = weak.lock()) fn(*self);
  });
}

// ---- Geometry

std::int64_t TerminalViewCore::historyCount() const {
  return model_ ? model_->historySize() : 0;
}

TerminalGridSize TerminalViewCore::gridSize() const {
  // The inset is taken off both sides, and a view too small for one cell still yields a 1 by 1
  // grid. Zoom plays no part, so the reported size does not depend on how far the screen is
  // shrunk.
  const int columns = static_cast<int>(std::floor((bounds.width - 2 * kInset) / cellWidth() + kAllowance));
  const int rows = static_cast<int>(std::floor((bounds.height - 2 * kInset) / cellHeight() + kAllowance));
  return {std::max(1, columns), std::max(1, rows)};
}

double TerminalViewCore::zoom() const {
  if (!fitsScreen || !model_ || model_->columns() <= 0 || model_->rows() <= 0 || bounds.width <= 0 ||
      bounds.height <= 0) {
    return 1;
  }
  // Compares the view with the full size of the model's screen, insets included. A screen needing
  // 800 by 400 points in a 400 by 300 view gives 0.5 and 0.75, and the smaller one makes both axes
  // fit. The result never enlarges and never drops below kMinimumZoom.
  const double zx = bounds.width / (model_->columns() * cellWidth() + 2 * kInset);
  const double zy = bounds.height / (model_->rows() * cellHeight() + 2 * kInset);
  if (zx < 1 || zy < 1) return std::max(kMinimumZoom, std::min(zx, zy));
  return 1;
}

TerminalGridSize TerminalViewCore::visibleGrid() const {
  if (!fitsScreen || !model_) return gridSize();
  const double z = zoom();
  const int columns = static_cast<int>(std::floor((bounds.width / z - 2 * kInset) / cellWidth()));
  const int rows = static_cast<int>(std::floor((bounds.height / z - 2 * kInset) / cellHeight()));
  // On the axis that set the zoom, the division comes out at almost exactly the model's size, and
  // the floor can lose a cell. The maximum restores it.
  return {std::max(model_->columns(), columns), std::max(model_->rows(), rows)};
}

std::int64_t TerminalViewCore::liveTop() const {
  if (!model_) return 0;
  return historyCount() + std::max(0, model_->rows() - visibleGrid().rows);
}

std::int64_t TerminalViewCore::topLine() const {
  if (!model_) return 0;
  // The alternate screen has no scrollback, so a stored offset is ignored here even before
  // modelChanged clears it.
  if (model_->alternateScreen()) return liveTop();
  return std::max<std::int64_t>(0, liveTop() - scrollOffset_);
}

TerminalSelection::Position TerminalViewCore::position(TerminalPoint p) const {
  const double z = zoom();
  if (z != 1) p = {p.x / z, p.y / z};
  // The column is a boundary between cells, so the column count itself is valid and means the
  // right edge. The row is not clamped: a point above the view gives a line before the top one.
  const int column = std::clamp(static_cast<int>(std::trunc((p.x - kInset) / cellWidth())), 0, visibleGrid().columns);
  const auto row = static_cast<std::int64_t>(std::floor((p.y - kInset + scrollFraction_) / cellHeight() + kAllowance));
  return {(model_ ? model_->historyBase() : 0) + topLine() + row, column};
}

std::optional<std::pair<int, int>> TerminalViewCore::cell(TerminalPoint p) const {
  if (!model_) return std::nullopt;
  const double z = zoom();
  if (z != 1) p = {p.x / z, p.y / z};
  const double column = std::trunc((p.x - kInset) / cellWidth());
  // Shifts the view row to a screen row. Scrolled back 10 lines with the full screen visible, view
  // row 12 is screen row 2, and rows 0 to 9 turn negative and are rejected as history.
  const double row = std::floor((p.y - kInset + scrollFraction_) / cellHeight() + kAllowance) +
                     static_cast<double>(topLine() - historyCount());
  // The range is checked while the values are still doubles, so a far-off point is rejected before
  // the conversion to int.
  if (column < 0 || column >= model_->columns() || row < 0 || row >= model_->rows()) return std::nullopt;
  return std::pair{static_cast<int>(column), static_cast<int>(row)};
}

TerminalRect TerminalViewCore::cursorRect() const {
  const double cw = cellWidth(), ch = cellHeight();
  if (!model_) return {kInset, kInset, cw, ch};
  int column = model_->cursor().column;
  // Text not yet echoed is drawn ahead of the model's cursor, so the cursor moves past it by its
  // width in columns.
  if (unechoed_) column += textWidth(unechoed_->text);
  const double row = static_cast<double>(historyCount() + model_->cursor().row - topLine());
  TerminalRect rect{column * cw + kInset, row * ch + kInset - scrollFraction_, cw, ch};
  if (const double z = zoom(); z != 1) rect = {rect.x * z, rect.y * z, rect.width * z, rect.height * z};
  return rect;
}

void TerminalViewCore::reportSizeIfChanged() {
  if (!model_ || bounds.width <= 0 || bounds.height <= 0) return;
  const TerminalGridSize grid = gridSize();
  if (lastReported_ == grid) return;
  // Stored before the callback runs, so a nested call made from reportSize finds the size
  // unchanged and stops.
  lastReported_ = grid;
  logDebug(fmt::format("terminal {} reports {}x{} bounds {:f}x{:f}", model_->id().rawValue, grid.columns, grid.rows,
                       bounds.width, bounds.height));
  reportSize(grid.columns, grid.rows);
}

void TerminalViewCore::updateScrollState() {
  if (!scrollState_) return;
  scrollState_->setRows(visibleGrid().rows);
  scrollState_->setLiveTop(model_ ? liveTop() : 0);
  scrollState_->setTop(model_ ? topLine() : 0);
  scrollState_->setAlternate(model_ && model_->alternateScreen());
}

void TerminalViewCore::setScrollState(std::shared_ptr<TerminalScrollState> state) {
  if (state == scrollState_) return;
  scrollState_ = std::move(state);
  if (scrollState_) {
    // The controller owns a share of the state, so a strong capture here would form a cycle and
    // keep both alive.
    scrollState_->scrollBy = [weak = weak_from_this()](std::int64_t n) {
      if (auto self = weak.lock()) self->scrollBy(n);
    };
    scrollState_->scrollTo = [weak = weak_from_this()](std::int64_t top) {
      if (auto self = weak.lock()) self->scrollTo(top);
    };
  }
  updateScrollState();
}

// ---- The model and the font

void TerminalViewCore::setModel(std::shared_ptr<TerminalModel> model) {
  if (model == model_) return;
  model_ = std::move(model);
  const bool wasScrolled = scrollOffset_ != 0;
  scrollOffset_ = 0;
  scrollFraction_ = 0;
  if (wasScrolled) updateScrollState();
  jumpedPrompt.reset();
  selection.reset();
  // Forgetting the last size makes the new model get a report even if the grid is the same as
  // before.
  lastReported_.reset();
  // What one host said about a path never answers for another.
  ++modelGeneration_;
  pathAnswers_.clear();
  pathsAsked_.clear();
  openWhenAnswered_.reset();
  hoveredLink_.reset();
  if (unechoed_) dropUnechoed();
  if (model_) {
    observation_ = model_->observe([weak = weak_from_this()](const TerminalChange& change) {
      if (auto self = weak.lock()) self->modelChanged(change);
    });
    reportSizeIfChanged();
  } else {
    observation_ = TerminalModel::Observation();
  }
  updateScrollState();
  redrawAll();
}

void TerminalViewCore::modelChanged(const TerminalChange& change) {
  if (!model_) return;
  if (unechoed_) checkUnechoed(change);
  if (model_->alternateScreen()) {
    if (scrollOffset_ != 0) {
      scrollOffset_ = 0;
      scrollFraction_ = 0;
      updateScrollState();
    }
    jumpedPrompt.reset();
  } else if (scrollOffset_ > 0) {
    // Growing the offset by the appended lines keeps the same text in view: at offset 10, 3 new
    // lines make it 13. The cap applies when history is full or has shrunk. At offset 0 this
    // branch is skipped and the view follows the output.
    const std::int64_t offset = std::min(historyCount(), scrollOffset_ + change.appended);
    const bool moved = offset != scrollOffset_;
    scrollOffset_ = offset;
    if (offset == 0) scrollFraction_ = 0;
    if (moved) updateScrollState();
  }
  updateScrollState();
  const bool flashed = change.bells >= 1 && ringBell();
  const double z = zoom();
  const double previousZoom = std::exchange(drawnZoom_, z);
  // Repainting single rows is correct only if every other row kept its place and look, so
  // scrolling, reshaped history, a scrolled-back view, a flash or a new zoom forces a full redraw.
  const bool partial = !change.all && change.scrolled < 1 && !change.historyReshaped && scrollOffset_ < 1 &&
                       !flashed && z == previousZoom;
  if (!partial) {
    // The whole redraw draws the cursor where it is now; the next partial
    // frame must clear it from there, not from a row drawn before.
    lastCursorRow_ = model_->cursor().row;
    redrawAll();
    return;
  }
  std::set<int> rows = change.rows;
  // The row the cursor left may have no changed text, but the old cursor must still be erased
  // there.
  rows.insert(lastCursorRow_);
  lastCursorRow_ = model_->cursor().row;
  rows.insert(lastCursorRow_);
  const std::int64_t history = historyCount(), top = topLine();
  const int visibleRows = visibleGrid().rows;
  const double ch = cellHeight();
  for (const int r : rows) {
    // From screen row to view row. With 24 screen rows and 20 visible, row 10 is drawn at 6, while
    // row 2 gives -2 and is skipped.
    const std::int64_t k = r + history - top;
    if (k < 0 || k > visibleRows) continue;
    TerminalRect rect{0, static_cast<double>(k) * ch + kInset - scrollFraction_, bounds.width, ch};
    // Only the vertical values are scaled, as the rectangle already spans the full view width.
    if (z != 1) {
      rect.y *= z;
      rect.height *= z;
    }
    invalidate(rect);
  }
}

void TerminalViewCore::apply(const std::optional<TerminalTypeface>& typeface, double fontSize, double scale) {
  const TerminalTypeface t = typeface.value_or(font_.typeface);
  if (fontSize == font_.fontSize && t == font_.typeface && std::abs(scale - font_.scale) <= 0.01) return;
  font_.typeface = t;
  font_.fontSize = fontSize;
  font_.scale = scale;
  font_.metrics = measure_(t, fontSize, scale);
  ++font_.serial;
  // Both values are points measured against the old cell height. The offset counts lines, so it
  // survives the font change.
  scrollFraction_ = 0;
  scrollResidue_ = 0;
  reportSizeIfChanged();
  updateScrollState();
  redrawAll();
}

// ---- Scrolling

void TerminalViewCore::storeOffset(std::int64_t offset) {
  scrollOffset_ = offset;
  // Keeps the rule that offset 0 has no fraction. Otherwise the distance from the live screen,
  // offset times cell height minus fraction, would be negative.
  if (offset == 0) scrollFraction_ = 0;
}

void TerminalViewCore::returnToLive() {
  // Checking the offset alone is enough, since a zero offset implies a zero fraction.
  if (scrollOffset_ == 0) return;
  scrollOffset_ = 0;
  scrollFraction_ = 0;
  updateScrollState();
  redrawAll();
}

void TerminalViewCore::scrollBy(std::int64_t lines) {
  if (!model_ || lines == 0 || model_->alternateScreen()) return;
  jumpedPrompt.reset();
  // Recorded before the limits are checked, so an attempt to scroll past either end also counts as
  // movement.
  if (scrollState_) scrollState_->setMovedAt(now());
  const std::int64_t o = scrollOffset_ + lines;
  if (o < 0) {
    if (scrollOffset_ == 0) return;
    storeOffset(0);
  } else {
    const std::int64_t capped = std::min(o, historyCount());
    if (capped == scrollOffset_) return;
    storeOffset(capped);
  }
  updateScrollState();
  redrawAll();
}

void TerminalViewCore::scrollTo(std::int64_t top) {
  if (!model_ || model_->alternateScreen()) return;
  const std::int64_t o = std::clamp<std::int64_t>(liveTop() - top, 0, historyCount());
  jumpedPrompt.reset();
  if (scrollState_) scrollState_->setMovedAt(now());
  // A leftover fraction still needs work at the same offset, because this call aligns the top row
  // to a whole line.
  if (o == scrollOffset_ && scrollFraction_ == 0) return;
  const bool moved = o != scrollOffset_;
  storeOffset(o);
  if (moved) updateScrollState();
  scrollFraction_ = 0;
  redrawAll();
}

void TerminalViewCore::scrollPixels(double d) {
  if (!model_ || d == 0 || model_->alternateScreen()) return;
  const double ch = cellHeight(), px = font_.metrics.pixel;
  // Distance back from the live screen in points: offset 2 with 16-point cells and a fraction of
  // 12 is 20.
  const double current = static_cast<double>(scrollOffset_) * ch - scrollFraction_;
  const double wanted = d + current + scrollResidue_;
  const double g = std::clamp(wanted, 0.0, static_cast<double>(historyCount()) * ch);
  const double f = nearest(g / px) * px;
  // Movement too small for a device pixel is carried to the next call, so slow scrolling adds up.
  // At either end it is discarded, so that reversing direction responds at once.
  scrollResidue_ = g == wanted ? g - f : 0;
  if (f == current) return;
  jumpedPrompt.reset();
  if (scrollState_) scrollState_->setMovedAt(now());
  auto t = static_cast<std::int64_t>(std::ceil(f / ch));
  double s = static_cast<double>(t) * ch - f;
  if (s > ch - px / 2) {
    t -= 1;
    s = 0;
  }
  const bool moved = t != scrollOffset_;
  storeOffset(t);
  if (moved) updateScrollState();
  scrollFraction_ = t != 0 && s >= 0 ? s : 0;
  updateScrollState();
  redrawAll();
}

void TerminalViewCore::reveal(const TerminalMatch& match) {
  if (model_ && !model_->alternateScreen() && !match.spans.empty()) {
    const std::int64_t i = match.spans.front().line - model_->historyBase();
    const std::int64_t rows = visibleGrid().rows, top = topLine();
    if (i < top || i >= top + rows) {
      // With 24 rows and the match at index 50, the new top is 42, leaving 8 rows of context
      // above.
      const std::int64_t newTop = std::clamp<std::int64_t>(i - rows / 3, 0, liveTop());
      const std::int64_t o = std::clamp<std::int64_t>(liveTop() - newTop, 0, historyCount());
      const bool moved = o != scrollOffset_;
      storeOffset(o);
      if (moved) updateScrollState();
      scrollFraction_ = 0;
    }
  }
  // Runs even when nothing scrolled, so a match already in view is repainted too.
  redrawAll();
}

// ---- Bell

bool TerminalViewCore::ringBell() {
  switch (bell) {
    case TerminalBell::sound:
      // Beeps are spaced from the last one played: for bells at 0, 100 and 160 ms, the first and
      // third sound. The initial value is tested by itself, so the first beep does not rest on a
      // time difference from it.
      if (lastBeep_ == TerminalScrollState::kDistantPast || now() - lastBeep_ > kBeepGap) {
        lastBeep_ = now();
        playAlertSound();
      }
      return false;
    case TerminalBell::flash:
      bellUntil_ = now() + kFlashLength;
      // The redraw comes 10 ms after the flash ends, so it runs once bellUntil_ has passed. A
      // second bell at 50 ms moves the end to 170, and its own redraw follows at 180.
      later(kFlashRedraw, [](TerminalViewCore& self) { self.redrawAll(); });
      return true;
    case TerminalBell::off:
      return false;
  }
  return false;
}

}  // namespace norvo::terminalkit
