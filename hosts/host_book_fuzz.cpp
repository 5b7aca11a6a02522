// Fuzzes the reading of "hosts.json": no input may crash the reader, and a
// book it accepts must write and read back as an equal book.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hosts/host_book.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto book = norvo::hosts::readHostBook(text);
  if (!book) return 0;
  auto again = norvo::hosts::readHostBook(norvo::hosts::writeHostBook(*book));
  if (!again || !(*again == *book)) std::abort();
  return 0;
}
