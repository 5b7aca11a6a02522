// Line feeds, scrolling regions, the history feed and the alternate screen.
#include <algorithm>
#include <cstring>

#include "engine/term/detail/handlers.h"

namespace norvo::term::detail {
namespace {

// What a recycled line keeps of no text: no wrap, mark or trigger check.
void resetLine(Line& l) {
  l.wrapped = false;
  l.mark.reset();
  l.checked = 0;
}

// Turns a line that left the screen into a line of erase cells, reusing its
// storage; a row that holds no cells stays so when they would be zero cells.
void recycle(Line& l, int64_t cols, Cell erase) {
  if (erase != Cell{}) {
    l.cells.assign(static_cast<size_t>(cols), erase);
  } else if (!l.cells.empty()) {
    l.cells.resize(static_cast<size_t>(cols));
    std::memset(static_cast<void*>(l.cells.data()), 0, l.cells.size() * sizeof(Cell));
  }
  resetLine(l);
}

}  // namespace

void Emulator::lineFeed() {
  checkTriggers(cy);
  wrapNext = false;
  if (cy == bottom)
    scrollUp(top, bottom, 1, true);
  else if (cy < rows - 1)
    ++cy;
}

void Emulator::reverseIndex() {
  wrapNext = false;
  if (cy == top)
    scrollDown(top, bottom, 1);
  else if (cy > 0)
    --cy;
}

// Only line feeds and SU over the whole main screen feed the history.
void Emulator::scrollUp(int64_t t, int64_t b, int64_t n, bool keep) {
  n = std::min(n, b - t + 1);
  if (n <= 0) return;
  Screen& s = *lines;
  const bool toHistory = keep && !alt && t == 0 && b == rows - 1;
  const Cell erase = eraseCell();
  for (int64_t i = 0; i < n; ++i) {
    Line& l = *s[static_cast<size_t>(t + i)];
    if (!toHistory) {
      recycle(l, cols, erase);
      continue;
    }
    ++scrolled;
    // The common case of output that scrolls: the copy into the history and
    // the clearing of the row share their scan for the line's end.
    if (erase == Cell{} && l.cells.size() == static_cast<size_t>(cols)) {
      hist.pushTrimmedAndClear(l);
      resetLine(l);
    } else {
      hist.pushTrimmed(l);
      recycle(l, cols, erase);
    }
  }
  if (n == 1) {
    // A line feed's scroll. Rotating by one swaps neighbours, each swap
    // waiting on the store of the one before; moving the rows up does not.
    auto first = std::move(s[static_cast<size_t>(t)]);
    std::move(s.begin() + t + 1, s.begin() + b + 1, s.begin() + t);
    s[static_cast<size_t>(b)] = std::move(first);
  } else {
    std::rotate(s.begin() + t, s.begin() + t + n, s.begin() + b + 1);
  }
  // The rows that came in are zero cells when the erase cell is one.
  for (int64_t r = b - n + 1; r <= b; ++r) {
    touch(*s[static_cast<size_t>(r)]);
    if (erase == Cell{}) markPlain(*s[static_cast<size_t>(r)], 0);
  }
}

void Emulator::scrollDown(int64_t t, int64_t b, int64_t n) {
  n = std::min(n, b - t + 1);
  if (n <= 0) return;
  Screen& s = *lines;
  const Cell erase = eraseCell();
  std::rotate(s.begin() + t, s.begin() + b + 1 - n, s.begin() + b + 1);
  for (int64_t r = t; r < t + n; ++r) {
    recycle(*s[static_cast<size_t>(r)], cols, erase);
    touch(*s[static_cast<size_t>(r)]);
  }
}

void Emulator::clearLines(Screen& screen) {
  const Cell erase = eraseCell();
  for (auto& l : screen) {
    recycle(*l, cols, erase);
    touch(*l);
  }
}

// The cursor, pen and modes are shared by both screens; each screen keeps
// its own saved cursor and keyboard flag stack.
void Emulator::altScreen(bool on, bool clear) {
  if (on != alt) {
    if (on && altLines.empty()) altLines = blankLines();
    alt = on;
    lines = on ? &altLines : &mainLines;
    wrapNext = false;
  }
  if (on && clear) clearLines(altLines);
}


// IL and DL work from the cursor's row to the region's bottom, and only
// when the cursor is inside the region.
void insertLines(Emulator& e, const Sequence& seq) {
  if (e.cy < e.top || e.cy > e.bottom) return;
  e.scrollDown(e.cy, e.bottom, seq.param(0, 1));
  e.cx = 0;
  e.wrapNext = false;
}

void deleteLines(Emulator& e, const Sequence& seq) {
  if (e.cy < e.top || e.cy > e.bottom) return;
  e.scrollUp(e.cy, e.bottom, seq.param(0, 1), false);
  e.cx = 0;
  e.wrapNext = false;
}

void scrollUpCsi(Emulator& e, const Sequence& seq) { e.scrollUp(e.top, e.bottom, seq.param(0, 1), true); }
void scrollDownCsi(Emulator& e, const Sequence& seq) { e.scrollDown(e.top, e.bottom, seq.param(0, 1)); }

// A region needs at least two rows; anything else is ignored.
void setScrollRegion(Emulator& e, const Sequence& seq) {
  const int64_t t = seq.param(0, 1) - 1;
  const int64_t b = std::min(e.rows - 1, seq.param(1, e.rows) - 1);
  if (t >= b) return;
  e.top = t;
  e.bottom = b;
  e.cx = 0;
  e.cy = std::min(e.originMode ? t : 0, e.rows - 1);
  e.wrapNext = false;
}

}  // namespace norvo::term::detail
