#include "engine/term/cell_arena.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

namespace norvo::term {

// The head of a chunk, at its start; its cells follow.
struct detail::CellChunk {
  static constexpr size_t kHead = 64;
  static constexpr size_t kCells = (CellArena::kChunkBytes - kHead) / sizeof(Cell);
  static constexpr size_t kFirstCells = (CellArena::kFirstChunkBytes - kHead) / sizeof(Cell);

  size_t used = 0;   // cells handed out, from the start
  size_t limit = 0;  // cells it may hand out
  size_t blocks = 0;  // blocks handed out and not yet freed
  // Cells from the start whose blocks were all freed, as far as they were
  // freed in the order they were handed out (a history frees its oldest).
  size_t freed = 0;

  // Its free pages were given back (see CellArena::release).
  bool released = false;

  // Starts again from its first cell; a whole chunk that was released takes
  // huge pages again.
  void restart() {
    used = freed = 0;
    if (std::exchange(released, false) && whole()) madvise(this, CellArena::kChunkBytes, MADV_HUGEPAGE);
  }

  bool whole() const { return limit == kCells; }
  Cell* cells() { return reinterpret_cast<Cell*>(reinterpret_cast<char*>(this) + kHead); }
  // Under the address sanitizer the cells outside blocks in use are poisoned,
  // so that a stale pointer into a kept line is caught as it would be on the
  // heap; elsewhere these do nothing.
  void poison() { ASAN_POISON_MEMORY_REGION(cells(), kCells * sizeof(Cell)); }
  void unpoison() { ASAN_UNPOISON_MEMORY_REGION(cells(), kCells * sizeof(Cell)); }
  // Gives back the whole pages among cells [from, to); the head's page stays.
  // Dropping part of a huge page only queues the huge page for splitting,
  // and its memory stays taken until the kernel is short of it; marking the
  // part free first splits it at once, so the drop frees its pages.
  void dropPages(size_t from, size_t to) {
    static const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t lo = (reinterpret_cast<uintptr_t>(cells() + from) + page - 1) & ~(page - 1);
    const uintptr_t hi = reinterpret_cast<uintptr_t>(cells() + to) & ~(page - 1);
    if (lo >= hi) return;
    madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_FREE);
    madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED);
  }
  static CellChunk* of(const Cell* p) {
    return reinterpret_cast<CellChunk*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t{CellArena::kChunkBytes - 1});
  }
};
namespace {

using Chunk = detail::CellChunk;
static_assert(sizeof(Chunk) <= Chunk::kHead);
// Any block fits in an empty chunk.
static_assert(CellArena::kMaxBlockCells <= Chunk::kFirstCells);

std::atomic<size_t> mappedChunks{0};

// A new chunk of 2 MiB at a 2 MiB boundary: twice that is mapped and the
// rest cut away. Whole chunks ask for huge pages (the kernel may refuse); a
// first chunk refuses them, since on a system that gives huge pages to all
// memory every short history would hold 2 MiB.
Chunk* mapChunk(bool whole) {
  constexpr size_t kSpan = 2 * CellArena::kChunkBytes;
  void* raw = mmap(nullptr, kSpan, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) std::abort();
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t base = (start + CellArena::kChunkBytes - 1) & ~uintptr_t{CellArena::kChunkBytes - 1};
  if (base > start) munmap(raw, base - start);
  if (const uintptr_t end = base + CellArena::kChunkBytes; end < start + kSpan) {
    munmap(reinterpret_cast<void*>(end), start + kSpan - end);
  }
  void* p = reinterpret_cast<void*>(base);
  madvise(p, CellArena::kChunkBytes, whole ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
  mappedChunks.fetch_add(1, std::memory_order_relaxed);
  auto* c = new (p) Chunk;
  c->limit = whole ? Chunk::kCells : Chunk::kFirstCells;
  c->poison();
  return c;
}

void unmapChunk(Chunk* c) {
  c->unpoison();
  c->~Chunk();
  munmap(c, CellArena::kChunkBytes);
  mappedChunks.fetch_sub(1, std::memory_order_relaxed);
}

// Whole chunks that arenas let go of, up to kPoolChunks.
class Pool {
 public:
  // Never destroyed: emulators may still be alive while statics go.
  static Pool& get() {
    static auto* pool = new Pool;
    return *pool;
  }

  // Keeps c if it is whole and there is room, or unmaps it.
  void give(Chunk* c) {
    if (c->whole()) {
      std::lock_guard lock(mu_);
      if (chunks_.size() < CellArena::kPoolChunks) {
        c->restart();
        chunks_.push_back(c);
        return;
      }
    }
    unmapChunk(c);
  }
  Chunk* take() {
    std::lock_guard lock(mu_);
    if (chunks_.empty()) return nullptr;
    Chunk* c = chunks_.back();
    chunks_.pop_back();
    return c;
  }

 private:
  std::mutex mu_;
  std::vector<Chunk*> chunks_;
};

}  // namespace

Cell* arenaAllocate(CellArena& arena, size_t n) { return arena.allocate(n); }
void arenaDeallocate(CellArena& arena, Cell* p, size_t n) { arena.deallocate(p, n); }

CellArena::~CellArena() {
  for (Chunk* c : chunks_) Pool::get().give(c);
  if (spare_ != nullptr) Pool::get().give(spare_);
}

Cell* CellArena::allocate(size_t n) {
  if (n > kMaxBlockCells) return std::allocator<Cell>{}.allocate(n);
  Chunk* c = chunkFor(n);
  Cell* p = c->cells() + c->used;
  c->used += n;
  ++c->blocks;
  liveCells_ += n;
  ASAN_UNPOISON_MEMORY_REGION(p, n * sizeof(Cell));
  return p;
}

void CellArena::deallocate(Cell* p, size_t n) {
  if (n > kMaxBlockCells) {
    std::allocator<Cell>{}.deallocate(p, n);
    return;
  }
  liveCells_ -= n;
  ASAN_POISON_MEMORY_REGION(p, n * sizeof(Cell));
  Chunk* c = Chunk::of(p);
  if (p == c->cells() + c->freed) c->freed += n;
  if (--c->blocks > 0) return;
  if (c == chunks_.back()) {
    c->restart();  // the chunk being filled starts again from its start
    return;
  }
  // In a history that is the oldest chunk.
  chunks_.erase(std::find(chunks_.begin(), chunks_.end(), c));
  retire(c);
}

CellArena::Chunk* CellArena::chunkFor(size_t n) {
  if (chunks_.empty() || chunks_.back()->used + n > chunks_.back()->limit) chunks_.push_back(nextChunk());
  return chunks_.back();
}

// A history that holds less than a first chunk's cells stays on ordinary
// pages; past that every new chunk is whole.
CellArena::Chunk* CellArena::nextChunk() {
  const bool whole = liveCells_ >= Chunk::kFirstCells;
  if (spare_ != nullptr && !spare_->whole() && whole) Pool::get().give(std::exchange(spare_, nullptr));
  if (spare_ != nullptr) return std::exchange(spare_, nullptr);
  if (Chunk* c = Pool::get().take()) return c;
  return mapChunk(whole);
}

void CellArena::retire(Chunk* c) {
  c->restart();
  if (spare_ == nullptr) {
    spare_ = c;
    return;
  }
  if (c->whole() && !spare_->whole()) std::swap(c, spare_);
  Pool::get().give(c);
}

void CellArena::trim() {
  std::erase_if(chunks_, [](Chunk* c) {
    if (c->blocks > 0) return false;
    Pool::get().give(c);
    return true;
  });
  if (spare_ != nullptr) Pool::get().give(std::exchange(spare_, nullptr));
}

// The kernel's collapsing thread would fill a dropped range again to make
// a huge page of it (it does so while a single small page of the range is
// in use), so the chunk refuses huge pages until it starts again.
void CellArena::release() {
  for (Chunk* c : chunks_) {
    if (!c->released) madvise(c, kChunkBytes, MADV_NOHUGEPAGE);
    c->released = true;
    c->dropPages(0, c->freed);
    c->dropPages(c->used, Chunk::kCells);
  }
  // Unmapped rather than emptied: a fresh chunk faults in as one huge page,
  // an emptied one page by page.
  if (spare_ != nullptr) unmapChunk(std::exchange(spare_, nullptr));
}

size_t CellArena::heldBytes() const { return (chunks_.size() + (spare_ != nullptr ? 1 : 0)) * kChunkBytes; }

size_t CellArena::mappedBytes() { return mappedChunks.load(std::memory_order_relaxed) * kChunkBytes; }

}  // namespace norvo::term
