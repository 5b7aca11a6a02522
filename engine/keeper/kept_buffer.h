// The bytes of the kept output, in memory of their own once they are many.
//
// A shell that has shown little more than its prompt keeps a few hundred
// bytes: they live in the heap, among the keeper's other small allocations,
// instead of taking a page of their own. Past kHeapBytes they move to one
// block of pages; dropping bytes from the front moves the rest down within
// it, so a steady stream of output reuses the same pages instead of
// allocating and faulting in a new buffer for every megabyte. Pages past the
// end can be handed back while the program is quiet.
#pragma once

#include <cstddef>
#include <string_view>

namespace norvo::keeper {

class KeptBuffer {
 public:
  // The most bytes kept in the heap.
  static constexpr std::size_t kHeapBytes = 65536;

  KeptBuffer() = default;
  ~KeptBuffer();
  KeptBuffer(const KeptBuffer&) = delete;
  KeptBuffer& operator=(const KeptBuffer&) = delete;

  void append(std::string_view bytes);
  // Drops the first n bytes.
  void dropFront(std::size_t n);
  // Returns the pages after the bytes to the system; their room stays.
  void releaseSpare();

  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  // Whether the bytes are in a block of pages of their own.
  bool mapped() const { return mapped_; }

 private:
  void grow(std::size_t atLeast);
  void free();  // lets go of the storage, wherever it is

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool mapped_ = false;
};

}  // namespace norvo::keeper
