// Resizing without reflow: wrapped lines are neither joined nor split.
#include <algorithm>

#include "engine/term/detail/emulator.h"

namespace norvo::term::detail {
void Emulator::resize(int64_t newCols, int64_t newRows) {
  newCols = std::max<int64_t>(newCols, 1);
  newRows = std::max<int64_t>(newRows, 1);
  if (newCols == cols && newRows == rows) return;
  const int64_t oldCols = cols;
  cols = newCols;

  // Lines over the new height go from the top, as far as the cursor needs;
  // the rest are cut from the bottom. Only the main screen feeds the history.
  auto resizeScreen = [&](Screen& screen, bool isMain, int64_t cursorRow) {
    if (static_cast<int64_t>(screen.size()) > newRows) {
      const int64_t drop = cursorRow < newRows ? 0 : cursorRow - newRows + 1;
      for (int64_t i = 0; i < drop && isMain; ++i) {
        hist.pushTrimmed(*screen[static_cast<size_t>(i)]);
        ++scrolled;
      }
      screen.erase(screen.begin(), screen.begin() + drop);
      if (static_cast<int64_t>(screen.size()) > newRows) screen.resize(static_cast<size_t>(newRows));
    }
    for (auto& l : screen) {
      // A row without cells stays without: it is blank at any width.
      if (!l->cells.empty() && static_cast<int64_t>(l->cells.size()) != newCols) {
        l->cells.resize(static_cast<size_t>(newCols), Cell{});
        if (newCols < oldCols && (l->cells.back().flags & kCellWide) != 0) l->cells.back() = Cell{};
      }
      touch(*l);
    }
    while (static_cast<int64_t>(screen.size()) < newRows) screen.push_back(newLine());
  };
  resizeScreen(mainLines, true, alt ? 0 : cy);
  if (!altLines.empty()) resizeScreen(altLines, false, alt ? cy : 0);
  rows = newRows;

  lines = alt ? &altLines : &mainLines;
  cy = std::min(cy, rows - 1);
  cx = std::min(cx, cols - 1);
  wrapNext = false;
  top = 0;
  bottom = rows - 1;

  std::vector<bool> old = std::move(tabs);
  tabs.assign(static_cast<size_t>(cols), false);
  std::copy_n(old.begin(), std::min<size_t>(old.size(), tabs.size()), tabs.begin());
  for (int64_t x = (oldCols + 7) / 8 * 8; x < cols; x += 8) tabs[static_cast<size_t>(x)] = true;

  for (SavedCursor* s : {&savedMain, &savedAlt}) {
    s->x = std::min(s->x, cols - 1);
    s->y = std::min(s->y, rows - 1);
  }
}

}  // namespace norvo::term::detail
