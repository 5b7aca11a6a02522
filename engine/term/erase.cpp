// Erasing, inserting and deleting cells.
#include <algorithm>

#include "engine/term/detail/handlers.h"

namespace norvo::term::detail {
namespace {

// Cells from `from` to `to` (exclusive) of l become erase cells. The wide
// pairs at both edges are broken first; the stamp and the wrap flag are the
// caller's.
void eraseCells(Emulator& e, Line& l, int64_t from, int64_t to) {
  from = std::max<int64_t>(from, 0);
  to = std::min(to, e.cols);
  if (from >= to) return;
  const Cell erase = e.eraseCell();
  if (l.cells.empty() && erase.isZero()) return;  // a blank row erased blank
  e.made(l);
  Emulator::clearCell(l, from);
  Emulator::clearCell(l, to - 1);
  std::fill(l.cells.begin() + from, l.cells.begin() + to, erase);
}

void eraseWholeLine(Emulator& e, Line& l) {
  const Cell erase = e.eraseCell();
  if (!l.cells.empty() || !erase.isZero()) {
    Cells& cells = e.made(l).cells;
    std::fill(cells.begin(), cells.end(), erase);
  }
  l.wrapped = false;
  l.mark.reset();
  e.touch(l);
}

// Modes 0 (to the end), 1 (from the start, cursor included) and 2 (all);
// any other mode does nothing.
void eraseLine(Emulator& e, int64_t mode) {
  Line& l = e.cursorLine();
  switch (mode) {
    case 0:
      eraseCells(e, l, e.cx, e.cols);
      l.wrapped = false;
      break;
    case 1:
      // The line still runs on into the next one.
      eraseCells(e, l, 0, e.cx + 1);
      break;
    case 2:
      eraseCells(e, l, 0, e.cols);
      l.wrapped = false;
      break;
    default:
      return;
  }
  e.touch(l);
  e.wrapNext = false;
}

}  // namespace

// The cursor never moves; ED 3 clears the history, not the screen.
void eraseInDisplay(Emulator& e, const Sequence& seq) {
  Screen& s = *e.lines;
  switch (seq.rawParam(0)) {
    case 0:
      eraseLine(e, 0);
      for (int64_t y = e.cy + 1; y < e.rows; ++y) eraseWholeLine(e, *s[static_cast<size_t>(y)]);
      break;
    case 1:
      eraseLine(e, 1);
      for (int64_t y = 0; y < e.cy; ++y) eraseWholeLine(e, *s[static_cast<size_t>(y)]);
      break;
    case 2:
      for (auto& l : s) eraseWholeLine(e, *l);
      break;
    case 3:
      if (!e.alt) {
        e.hist.clear();
        ++e.historyClears;
      }
      break;
    default:
      break;
  }
  e.wrapNext = false;
}

void eraseInLine(Emulator& e, const Sequence& seq) { eraseLine(e, seq.rawParam(0)); }

void eraseCharacters(Emulator& e, const Sequence& seq) {
  Line& l = e.cursorLine();
  eraseCells(e, l, e.cx, e.cx + seq.param(0, 1));
  e.touch(l);
  e.wrapNext = false;
}

void insertCharacters(Emulator& e, const Sequence& seq) {
  e.insertCells(e.cx, seq.param(0, 1));
  e.touch(e.cursorLine());
  e.wrapNext = false;
}

void deleteCharacters(Emulator& e, const Sequence& seq) {
  e.deleteCells(e.cx, seq.param(0, 1));
  e.touch(e.cursorLine());
  e.wrapNext = false;
}

}  // namespace norvo::term::detail
