// Exact line speeds through the kernel's termios2. Kept apart: its header
// declares a `termios` of its own that clashes with the C library's.
#pragma once

#include "base/error.h"

namespace norvo::console {

// Sets input and output speed of the open terminal `fd` to `speed` exactly.
[[nodiscard]] base::Status setExactSpeed(int fd, long long speed);
// The output speed the terminal reports, in bits per second.
[[nodiscard]] base::Result<long long> exactSpeed(int fd);

}  // namespace norvo::console
