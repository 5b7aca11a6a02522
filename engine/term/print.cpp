// Writing characters at the cursor: widths, wide pairs, clusters, wrapping.
#include <algorithm>
#include <cstddef>
#include <string_view>

#include "engine/term/detail/ascii_cells.h"
#include "engine/term/detail/handlers.h"
#include "engine/term/detail/utf8.h"
#include "engine/term/width.h"

namespace norvo::term::detail {
namespace {

// DEC special graphics for 0x60-0x7E.
constexpr char32_t kDecGraphics[] = {
    0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1,  // ` a b c d e f g
    0x2424, 0x240B, 0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA,  // h i j k l m n o
    0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524, 0x2534, 0x252C,  // p q r s t u v w
    0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,          // x y z { | } ~
};

char32_t decGraphic(char32_t r) { return r >= 0x60 && r <= 0x7E ? kDecGraphics[r - 0x60] : r; }

}  // namespace

// The pending wrap of the cursor, taken before a character is written.
void Emulator::wrapBeforePrint() {
  if (autowrap) {
    Line& l = cursorLine();
    l.wrapped = true;
    // The wrap changes no cell: what printing knew of them still holds.
    const bool plain = l.plainKnown();
    touch(l);
    if (plain) markPlain(l, l.plainEnd);
    cx = 0;
    lineFeed();
  }
  wrapNext = false;
}

void Emulator::print(char32_t r) {
  if (charsets[static_cast<size_t>(gl)] == kCharsetDecGraphics && r < 0x7F) r = decGraphic(r);
  const int w = runeWidth(static_cast<int32_t>(r));
  if (w == 0) {
    combine(r);
    return;
  }
  lastChar = static_cast<int32_t>(r);
  if (wrapNext) wrapBeforePrint();
  if (w == 2 && cx == cols - 1) {
    // No room for both halves: the last column is left empty and the
    // character goes to the next line.
    if (!autowrap || cols < 2) return;
    Line& l = made(cursorLine());
    clearCell(l, cx);
    l.cells[static_cast<size_t>(cx)] = eraseCell();
    l.wrapped = true;
    touch(l);
    cx = 0;
    lineFeed();
  }
  if (insertMode) insertCells(cx, w);
  const uint32_t id = penDecor();
  Line& l = made(cursorLine());
  clearCell(l, cx);
  if (w == 2) {
    clearCell(l, cx + 1);
    l.cells[static_cast<size_t>(cx)] = penCell(static_cast<int32_t>(r), id, kCellWide);
    l.cells[static_cast<size_t>(cx + 1)] = penCell(0, id, kCellWideTail);
  } else {
    l.cells[static_cast<size_t>(cx)] = penCell(static_cast<int32_t>(r), id, 0);
  }
  touch(l);
  if (cx + w < cols) {
    cx += w;
  } else {
    cx = cols - 1;
    wrapNext = true;
  }
}

// A run of printable ASCII, written a line's worth at a time. The result is
// what print() would give for each byte, with one stamp per line touched.
void Emulator::printAscii(std::string_view text) {
  if (text.empty()) return;
  if (charsets[static_cast<size_t>(gl)] != kCharsetAscii || insertMode) {
    for (unsigned char c : text) print(c);
    return;
  }
  lastChar = static_cast<unsigned char>(text.back());
  if (text.size() == 1 && !wrapNext && cx + 1 < cols) {
    // One character between two colour changes, as truecolor output writes
    // every cell.
    Line& l = made(cursorLine());
    clearCell(l, cx);
    l.cells[static_cast<size_t>(cx)] = penCell(static_cast<unsigned char>(text[0]), penDecor(), 0);
    touch(l);
    ++cx;
    return;
  }
  while (!text.empty()) {
    if (wrapNext) {
      // Without autowrap every further character lands on the last column,
      // so only the run's last one stays.
      if (!autowrap) text = text.substr(text.size() - 1);
      wrapBeforePrint();
    }
    Line& l = made(cursorLine());
    const auto n = static_cast<int64_t>(std::min<size_t>(text.size(), static_cast<size_t>(cols - cx)));
    const Cell look = penCell(0, penDecor(), 0);
    // A row still plain stays so when the text continues or overwrites it
    // in the same look.
    const bool plain =
        l.plainKnown() && cx <= l.plainEnd && (l.plainEnd == 0 || sameLook(wordsOf(l.cells[0]), wordsOf(look)));
    clearCell(l, cx);
    clearCell(l, cx + n - 1);
    writeAscii(l.cells.data() + cx, text.data(), static_cast<size_t>(n), look);
    touch(l);
    if (plain) markPlain(l, std::max<int64_t>(l.plainEnd, cx + n));
    text.remove_prefix(static_cast<size_t>(n));
    if (cx + n < cols) {
      cx += n;
    } else {
      cx = cols - 1;
      wrapNext = true;
    }
  }
}

// Output that scrolls (a cat of a log) is mostly lines of printable ASCII
// ended by CR LF, written from the start of a blank bottom row: each is
// written to that row and moves up the screen with each line after it,
// until it leaves the top for the history. Of a run of such lines only the
// last rows-1 end on the screen; those before them are kept in the history
// straight from their text, never written to a row, and nothing can tell:
// the screen, the history, the stamps' order, the cursor and the count of
// lines scrolled end as the lines one by one would leave them. Only where
// nothing but the text matters: no triggers to run on each line, no mark
// or wrap on the row, no region, no other character set or erase colour.
const char* Emulator::printLines(const char* p, const char* end) {
  const Line& row = cursorLine();
  if (alt || cx != 0 || wrapNext || cy != rows - 1 || top != 0 || bottom != rows - 1 || insertMode ||
      charsets[static_cast<size_t>(gl)] != kCharsetAscii || !triggers.empty() || eraseCell() != Cell{} ||
      !row.plainKnown() || row.plainEnd != 0 || row.mark != nullptr || row.wrapped)
    return p;
  // The next line from q on, up to its CR LF; false past the run.
  const auto next = [this, end](const char*& q, std::string_view& line) {
    const char* e = printableEnd(q, end);
    if (e - q > cols || end - e < 2 || e[0] != '\r' || e[1] != '\n') return false;
    line = std::string_view(q, static_cast<size_t>(e - q));
    q = e + 2;
    return true;
  };
  // Counted first, so that nothing needs keeping: the scan is cheap beside
  // what each line saves.
  int64_t k = 0;
  const char* q = p;
  std::string_view line;
  while (next(q, line)) ++k;
  if (k == 0) return p;
  // The rows the lines push off the top, at most all but the cursor's; the
  // lines that stay take that many rows above the blank bottom one.
  const int64_t stay = std::min(k, rows - 1);
  if (stay > 0) scrollUp(0, rows - 1, stay, true);
  const Cell look = penCell(0, penDecor(), 0);
  q = p;
  for (int64_t i = 0; i < k && next(q, line); ++i) {
    if (i < k - stay) {
      hist.pushText(line, look, nextVersion());
      ++scrolled;
    } else {
      cy = rows - 1 - (k - i);
      cx = 0;
      printAscii(line);
      wrapNext = false;  // the CR after a line as wide as the screen
    }
    if (!line.empty()) lastChar = static_cast<unsigned char>(line.back());
  }
  cy = rows - 1;
  cx = 0;
  wrapNext = false;
  return q;
}

// Decoded text: characters that fit on the cursor's line are written in a
// tight loop; whatever reaches the last column, wraps or needs another
// character set goes through print().
void Emulator::printRun(std::u32string_view text) {
  if (charsets[static_cast<size_t>(gl)] != kCharsetAscii || insertMode) {
    for (char32_t r : text) print(r);
    return;
  }
  const char32_t* p = text.data();
  const char32_t* const end = p + text.size();
  while (p < end) {
    if (wrapNext) {
      print(*p++);
      continue;
    }
    const Cell look = penCell(0, penDecor(), 0);
    Line& l = made(cursorLine());
    Cell* const cells = l.cells.data();
    const int64_t width = cols;
    int64_t x = cx;
    char32_t last = 0;
    bool changed = false;
    for (; p < end; ++p) {
      const char32_t r = *p;
      const int w = runeWidth(static_cast<int32_t>(r));
      if (w == 0) {
        // Joins the character before, as combineAt() does.
        int64_t t = x - 1;
        if (t < 0) continue;
        if ((cells[t].flags & kCellWideTail) != 0 && t > 0) --t;
        Cell& c = cells[t];
        if (c.isBlank()) continue;
        const int64_t joined = joinedId(c, r);
        if (joined < 0) continue;
        c.ch = static_cast<int32_t>(joined);
        c.flags |= kCellCluster;
        changed = true;
        continue;
      }
      if (x + w >= width) break;
      last = r;
      clearCell(l, x);
      if (w == 2) {
        clearCell(l, x + 1);
        cells[x] = look;
        cells[x].ch = static_cast<int32_t>(r);
        cells[x].flags = kCellWide;
        cells[x + 1] = look;
        cells[x + 1].flags = kCellWideTail;
      } else {
        cells[x] = look;
        cells[x].ch = static_cast<int32_t>(r);
      }
      x += w;
    }
    cx = x;
    if (last != 0) lastChar = static_cast<int32_t>(last);
    if (last != 0 || changed) touch(l);
    if (p < end) print(*p++);
  }
}

// A zero-width character joins the character before the cursor.
void Emulator::combine(char32_t r) { combineAt(cursorLine(), wrapNext ? cx : cx - 1, r); }

// Joins r to the character at column x of l (the head when x is a tail).
void Emulator::combineAt(Line& l, int64_t x, char32_t r) {
  if (x < 0 || l.cells.empty()) return;  // nothing to join on a blank row
  if ((l.cells[static_cast<size_t>(x)].flags & kCellWideTail) != 0 && x > 0) --x;
  Cell& c = l.cells[static_cast<size_t>(x)];
  if (c.isBlank()) return;
  const int64_t id = joinedId(c, r);
  if (id < 0) return;
  c.ch = static_cast<int32_t>(id);
  c.flags |= kCellCluster;
  touch(l);
}

int64_t Emulator::joinSlow(int32_t ch, char32_t r, uint64_t key) {
  const int64_t id = clusters.join(static_cast<uint32_t>(ch), false, r);
  if (id >= 0) combineMemo.insert(key, static_cast<uint32_t>(id));
  return id;
}

void Emulator::insertCells(int64_t x, int64_t n) {
  if (x >= cols || n <= 0) return;
  Line& l = cursorLine();
  l.wrapped = false;
  const Cell e = eraseCell();
  if (l.cells.empty() && e.isZero()) return;  // blank cells shifted in a blank row
  made(l);
  clearCell(l, x);
  n = std::min(n, cols - x);
  auto& cells = l.cells;
  std::move_backward(cells.begin() + x, cells.end() - n, cells.end());
  std::fill(cells.begin() + x, cells.begin() + x + n, e);
  if ((cells.back().flags & kCellWide) != 0) cells.back() = e;
}

void Emulator::deleteCells(int64_t x, int64_t n) {
  if (x >= cols || n <= 0) return;
  Line& l = cursorLine();
  l.wrapped = false;
  const Cell e = eraseCell();
  if (l.cells.empty() && e.isZero()) return;
  made(l);
  n = std::min(n, cols - x);
  clearCell(l, x);
  clearCell(l, x + n - 1);
  auto& cells = l.cells;
  std::move(cells.begin() + x + n, cells.end(), cells.begin() + x);
  std::fill(cells.end() - n, cells.end(), e);
}


void repeatCharacter(Emulator& e, const Sequence& seq) {
  if (e.lastChar == 0) return;
  const int64_t n = std::min(seq.param(0, 1), kMaxRepeat);
  const auto r = static_cast<char32_t>(e.lastChar);
  for (int64_t i = 0; i < n; ++i) e.print(r);
}

}  // namespace norvo::term::detail
