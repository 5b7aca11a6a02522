/*
 * Stores appended bytes first in a heap block that doubles by realloc, then in an anonymous
 * mapping. append calls grow when capacity runs out, and grow alone picks the storage. Once
 * mapped, the buffer stays mapped however far dropFront shrinks it, so mapped_ also tells free how
 * to release the block.
 */
#include "engine/keeper/kept_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

namespace norvo::keeper {
namespace {

std::size_t pageSize() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

std::size_t roundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// Room for twice the kept limit and one more read: the block never grows in a keeper.
constexpr std::size_t kInitialCapacity = (std::size_t{2} << 20) + 65536;
// The first heap room: a prompt and a little more.
constexpr std::size_t kFirstHeapBytes = 256;

}  // namespace

KeptBuffer::~KeptBuffer() { free(); }

void KeptBuffer::free() {
  if (data_ == nullptr) return;
  if (mapped_) ::munmap(data_, capacity_);
  else std::free(data_);
}

void KeptBuffer::grow(std::size_t atLeast) {
  if (!mapped_ && atLeast <= kHeapBytes) {
    // Powers of two keep reallocs few: 300 bytes take 512, 513 take 1024. If realloc fails, the
    // old block and the fields stay valid.
    const std::size_t capacity = std::max(kFirstHeapBytes, std::bit_ceil(atLeast));
    void* block = std::realloc(data_, capacity);
    if (block == nullptr) throw std::bad_alloc();  // as any allocation that fails
    data_ = static_cast<char*>(block);
    capacity_ = capacity;
    return;
  }
  const std::size_t capacity = roundUp(std::max({atLeast, 2 * capacity_, kInitialCapacity}), pageSize());
  void* block = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  // Copy before free() releases the old block; data_, capacity_ and mapped_ must still describe
  // that block until then.
  if (size_ > 0) std::memcpy(block, data_, size_);
  free();
  data_ = static_cast<char*>(block);
  capacity_ = capacity;
  mapped_ = true;
}

void KeptBuffer::append(std::string_view bytes) {
  if (size_ + bytes.size() > capacity_) grow(size_ + bytes.size());
  if (!bytes.empty()) std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void KeptBuffer::dropFront(std::size_t n) {
  n = std::min(n, size_);
  if (n == 0) return;
  // The ranges may overlap, hence memmove.
  std::memmove(data_, data_ + n, size_ - n);
  size_ -= n;
}

void KeptBuffer::releaseSpare() {
  if (!mapped_) return;
  // Rounding up spares the page holding the last bytes: with 4096-byte pages, 5000 bytes release
  // from 8192 on.
  const std::size_t from = roundUp(size_, pageSize());
  if (from < capacity_) ::madvise(data_ + from, capacity_ - from, MADV_DONTNEED);
}

}  // namespace norvo::keeper
