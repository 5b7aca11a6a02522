// The bytes of the kept output, in memory of their own.
//
// One block of pages holds the bytes; dropping bytes from the front moves the
// rest down within it, so a steady stream of output reuses the same pages
// instead of allocating and faulting in a new buffer for every megabyte.
// Pages past the end can be handed back while the program is quiet.
#pragma once

#include <cstddef>
#include <string_view>

namespace norvo::keeper {

class KeptBuffer {
 public:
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

 private:
  void grow(std::size_t atLeast);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace norvo::keeper
