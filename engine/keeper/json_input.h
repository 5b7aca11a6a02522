// One JSON object read from a descriptor, as `keep` takes its configuration
// and `start` its request on standard input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace norvo::keeper {

// Reads `fd` until it holds one complete JSON object or ends, so a writer
// that keeps the pipe open is not waited for. Text that does not begin an
// object is read to the end, for the parse to tell what is wrong. Fails on
// a read error or past `limit` bytes.
[[nodiscard]] base::Result<std::string> readObjectText(int fd, std::size_t limit = std::size_t{16} << 20);

// Why `text` is not JSON, as a person reads it (without the library's tag);
// "not a JSON object" when it is JSON after all.
std::string parseErrorText(std::string_view text);

}  // namespace norvo::keeper
