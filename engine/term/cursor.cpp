// Cursor motion, tab stops, and saving and restoring the cursor.
#include <algorithm>

#include "engine/term/detail/handlers.h"

namespace norvo::term::detail {

void Emulator::saveCursor() {
  SavedCursor& s = alt ? savedAlt : savedMain;
  s = SavedCursor{cx, cy, wrapNext, pen, originMode, charsets, gl, true};
}

void Emulator::restoreCursor() {
  const SavedCursor s = (alt ? savedAlt : savedMain).valid ? (alt ? savedAlt : savedMain) : SavedCursor{};
  cx = std::min(s.x, cols - 1);
  cy = std::min(s.y, rows - 1);
  wrapNext = s.wrapNext && cx == cols - 1;
  setPen(s.pen);
  originMode = s.originMode;
  charsets = s.charsets;
  gl = s.gl;
}

void Emulator::resetTabs() {
  tabs.assign(static_cast<size_t>(cols), false);
  for (int64_t x = 8; x < cols; x += 8) tabs[static_cast<size_t>(x)] = true;
}

// Each step moves right at least once, then on to the next stop or the last
// column.
void Emulator::tabForward(int64_t n) {
  for (int64_t i = 0; i < n && cx < cols - 1; ++i) {
    ++cx;
    while (cx < cols - 1 && !tabs[static_cast<size_t>(cx)]) ++cx;
  }
}

// Row r (1-based) of the screen, or of the scroll region in origin mode.
void Emulator::moveTo(int64_t r, int64_t c) {
  int64_t y = r - 1;
  if (originMode) y = std::clamp(top + r - 1, top, bottom);
  cy = std::clamp<int64_t>(y, 0, rows - 1);
  cx = std::clamp<int64_t>(c - 1, 0, cols - 1);
  wrapNext = false;
}

namespace {

// A cursor inside the scroll region stays inside it; one outside stops at
// the screen's edge.
void moveUp(Emulator& e, int64_t n) {
  e.cy = std::max(e.cy - n, e.cy >= e.top ? e.top : int64_t{0});
  e.wrapNext = false;
}

void moveDown(Emulator& e, int64_t n) {
  e.cy = std::min(e.cy + n, e.cy <= e.bottom ? e.bottom : e.rows - 1);
  e.wrapNext = false;
}

}  // namespace

void cursorUp(Emulator& e, const Sequence& seq) { moveUp(e, seq.param(0, 1)); }
void cursorDown(Emulator& e, const Sequence& seq) { moveDown(e, seq.param(0, 1)); }

void cursorForward(Emulator& e, const Sequence& seq) {
  e.cx = std::min(e.cx + seq.param(0, 1), e.cols - 1);
  e.wrapNext = false;
}

void cursorBackward(Emulator& e, const Sequence& seq) {
  e.cx = std::max<int64_t>(e.cx - seq.param(0, 1), 0);
  e.wrapNext = false;
}

void cursorNextLine(Emulator& e, const Sequence& seq) {
  moveDown(e, seq.param(0, 1));
  e.cx = 0;
}

void cursorPrecedingLine(Emulator& e, const Sequence& seq) {
  moveUp(e, seq.param(0, 1));
  e.cx = 0;
}

void cursorColumn(Emulator& e, const Sequence& seq) {
  e.cx = std::min(seq.param(0, 1), e.cols) - 1;
  e.wrapNext = false;
}

void cursorPosition(Emulator& e, const Sequence& seq) { e.moveTo(seq.param(0, 1), seq.param(1, 1)); }
void linePosition(Emulator& e, const Sequence& seq) { e.moveTo(seq.param(0, 1), e.cx + 1); }

void tabForwardCsi(Emulator& e, const Sequence& seq) {
  e.tabForward(seq.param(0, 1));
  e.wrapNext = false;
}

// Each step moves left at least once, then on to the previous stop or
// column 0.
void tabBackwardCsi(Emulator& e, const Sequence& seq) {
  const int64_t n = seq.param(0, 1);
  for (int64_t i = 0; i < n && e.cx > 0; ++i) {
    --e.cx;
    while (e.cx > 0 && !e.tabs[static_cast<size_t>(e.cx)]) --e.cx;
  }
  e.wrapNext = false;
}

void tabClear(Emulator& e, const Sequence& seq) {
  switch (seq.rawParam(0)) {
    case 0:
      if (e.cx >= 0 && e.cx < e.cols) e.tabs[static_cast<size_t>(e.cx)] = false;
      break;
    case 3:
      std::fill(e.tabs.begin(), e.tabs.end(), false);
      break;
    default:
      break;
  }
}

void saveCursorCsi(Emulator& e, const Sequence&) { e.saveCursor(); }
void restoreCursorCsi(Emulator& e, const Sequence&) { e.restoreCursor(); }

}  // namespace norvo::term::detail
