// Saving and restoring the cursor, and tab stops.
#include <algorithm>

#include "engine/term/detail/emulator.h"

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

}  // namespace norvo::term::detail
