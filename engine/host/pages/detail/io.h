// Reads and writes on a descriptor, bounded by a deadline when one is given.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/timer.h"
#include "engine/host/pages/pages.h"

namespace norvo::pages::detail {

using Deadline = std::optional<Clock::time_point>;

// Up to n bytes, 0 at the end; "i/o timeout" once the deadline has passed.
[[nodiscard]] base::Result<std::size_t> readSome(int fd, char* buf, std::size_t n, Deadline deadline);
// All of data, or why not.
[[nodiscard]] base::Status writeAll(int fd, std::string_view data, Deadline deadline);
// A ValueReader over the descriptor with that deadline.
ValueReader readerOf(int fd, Deadline deadline, int depthLimit = kRequestDepth);

}  // namespace norvo::pages::detail
