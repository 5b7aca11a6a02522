// Storage for the cells of history lines.
//
// A history pushes lines at one end and drops them at the other, so the
// cells of its lines are carved in order from chunks of 2 MiB instead of
// each line asking the heap for a block: a block is freed when its line is
// replaced, and a chunk whose blocks are all freed is filled again. The
// chunks are 2 MiB aligned, so a block finds its chunk from its address.
//
// Filling a long history touches megabytes of fresh memory, and a page fault
// per 4 KiB is much of what that costs (on a virtual machine a fault may take
// tens of microseconds). So once a history holds more than its
// first chunk's share, further chunks ask for transparent huge pages: one
// fault per 2 MiB. The first chunk uses ordinary pages and only its first
// kFirstChunkBytes, so that the many shells with a short history hold no
// more than they use.
//
// Chunks an arena no longer needs go to a pool for the whole process, of
// bounded size, which the next arena to fill takes them from: a terminal
// that is reattached replays its kept output into a fresh emulator and
// fills thousands of lines at once, just after the old one let go of
// storage enough for them.
//
// Huge pages make a history hold whole 2 MiB steps: the newest chunk's
// unfilled part, the oldest one's freed part and the spare are resident
// though they hold no line, up to three chunks beside 5 MB of kept cells.
// Once the output has paused, `release` gives those pages back; a later fill
// faults them in again, in ordinary pages.
//
// An arena is not thread-safe, like the emulator that owns it; the pool is.
#pragma once

#include <cstddef>
#include <deque>

#include "engine/term/cell.h"

namespace norvo::term {

namespace detail {
struct CellChunk;
}

class CellArena {
 public:
  static constexpr size_t kChunkBytes = size_t{2} << 20;
  // What the first chunk of an arena hands out, unless it came warm from
  // the pool.
  static constexpr size_t kFirstChunkBytes = size_t{256} << 10;
  // Longer blocks come from the heap (lines wider than any screen).
  static constexpr size_t kMaxBlockCells = 8192;
  // Chunks the pool keeps; it unmaps the rest.
  static constexpr size_t kPoolChunks = 8;

  CellArena() = default;
  // Every block must have been freed; the chunks go to the pool.
  ~CellArena();
  CellArena(const CellArena&) = delete;
  CellArena& operator=(const CellArena&) = delete;

  Cell* allocate(size_t n);
  void deallocate(Cell* p, size_t n);
  // Hands every chunk without blocks in use to the pool.
  void trim();
  // Gives the system back the pages of its chunks that hold no block in use:
  // it unmaps the spare and drops, of each other chunk, what follows its
  // newest block and what precedes its oldest (as far as blocks were freed
  // in the order they were handed out, as a history frees them).
  void release();
  // The address space of the chunks this arena holds.
  size_t heldBytes() const;
  // The address space of every chunk the process has mapped: held by arenas
  // or kept in the pool.
  static size_t mappedBytes();

 private:
  using Chunk = detail::CellChunk;
  // The chunk the next block of n cells goes to.
  Chunk* chunkFor(size_t n);
  // A chunk this arena can fill next: the spare, one from the pool or a new one.
  Chunk* nextChunk();
  // Keeps an emptied chunk as the spare, or lets it go.
  void retire(Chunk* c);

  // Chunks with blocks in use, oldest first; the last one is being filled.
  std::deque<Chunk*> chunks_;
  // An empty chunk kept for the next fill: in a full history the oldest
  // chunk empties just as the newest fills up.
  Chunk* spare_ = nullptr;
  // Cells in blocks in use.
  size_t liveCells_ = 0;
};

}  // namespace norvo::term
