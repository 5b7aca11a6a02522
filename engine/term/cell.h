// Cells and lines: what a screen row and a history line hold.
//
// A cell is a character, its foreground and background colours, the id of
// the rest of its look (attributes, underline, link) in the decor table,
// and flags. The colours live in the cell because output that gives every
// cell a colour pair of its own (truecolor pictures) would otherwise make a
// table entry per cell; the rest rarely changes and is shared. A two-column
// character is a head cell (kCellWide, the character) followed by a tail
// cell (kCellWideTail, character 0, same look); readers skip tails. A
// cluster cell (kCellCluster) holds the id of its text in the cluster table
// instead of a character.
//
// Every line carries a change stamp (`version`): each created line gets a
// fresh stamp and every change to its cells, `wrapped` or `mark` gives it a
// new one, so a reader that remembers the stamp it last saw per row knows
// exactly which rows changed. Stamps start at 1; 0 never names a line state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/term/color.h"
#include "engine/term/mark.h"

namespace norvo::term {

inline constexpr uint8_t kCellWide = 1;      // first half of a two-column character
inline constexpr uint8_t kCellWideTail = 2;  // second half; ch is 0
inline constexpr uint8_t kCellCluster = 4;   // ch is a cluster id

// Decor ids have 29 bits: a table that large would hold gigabytes.
inline constexpr uint32_t kDecorIdLimit = 1u << 29;

struct Cell {
  int32_t ch = 0;                    // code point, 0 when empty, or a cluster id
  Color foreground = kDefaultColor;  // see color.h
  Color background = kDefaultColor;
  uint32_t decor : 29 = 0;  // id in the decor table; 0 is no decor
  uint32_t flags : 3 = 0;   // kCellWide, kCellWideTail, kCellCluster

  bool isBlank() const { return ch == 0 && (flags & kCellCluster) == 0; }
  // The zero cell: character 0, default colours, no decor, no flags.
  bool isZero() const {
    const Words w = words();
    return (w.low | w.high) == 0;
  }
  // Compared as two words: trimming history lines and finding changed cells
  // compare every cell, and field by field the bit-fields cost shifts.
  bool operator==(const Cell& o) const {
    const Words a = words(), b = o.words();
    return a.low == b.low && a.high == b.high;
  }

 private:
  struct Words {
    uint64_t low;
    uint64_t high;
  };
  Words words() const {
    Words w;
    std::memcpy(&w, this, sizeof w);
    return w;
  }
};
static_assert(sizeof(Cell) == 16);

using Cells = std::vector<Cell>;

struct Line {
  // On a screen: exactly `columns` cells, or none for a row made blank and
  // not written since (every cell a zero cell), so that the blank rows of an
  // idle shell hold no cells. Read from the history: trimmed of trailing
  // zero cells, possibly empty. Either way the cells past the end are zero
  // cells (see at()).
  Cells cells;
  // The text continues on the next line because the cursor wrapped here.
  bool wrapped = false;
  uint64_t version = 0;
  // The prompt mark of a prompt or command that starts on this line.
  std::shared_ptr<const Mark> mark;
  // The version at which the output triggers last examined this line.
  uint64_t checked = 0;
  // What printing knows of a screen row while its stamp is still
  // `plainVersion` (any change of its cells stamps it anew): its first
  // `plainEnd` cells are printable ASCII characters with no flags, all in
  // the look of the first, and every cell after them is a zero cell. Output
  // that scrolls writes such rows, and the history keeps them without
  // looking at each cell. 0 records nothing.
  uint64_t plainVersion = 0;
  uint32_t plainEnd = 0;

  bool plainKnown() const { return plainVersion != 0 && plainVersion == version; }

  // The cell at column x: a zero cell past the cells held.
  Cell at(size_t x) const { return x < cells.size() ? cells[x] : Cell{}; }
};

// A line whose every cell is a plain character of ASCII or a blank (no
// flags), as runs of one look: how the history gives a kept line to readers
// that want its text, without making its cells.
struct PlainRun {
  Cell look;  // the colours and decor; no character, no flags
  // A byte a cell: its character, or 0 for a blank.
  std::string_view text;
};
struct PlainLine {
  std::vector<PlainRun> runs;
  bool wrapped = false;
  uint64_t version = 0;
  std::shared_ptr<const Mark> mark;
};

}  // namespace norvo::term
