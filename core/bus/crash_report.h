// The core's crash report and its soft memory limit, both owned by the process.
//
// Once a report file is set, fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT) and std::terminate write the fault and the crashing thread's
// backtrace to it before the process dies the way it would have without the
// report (the previous handler, usually the default one, runs next). The
// handlers write only with async-signal-safe calls to a descriptor opened
// ahead of time. Threads the core starts call protectThisThread() so that a
// stack overflow on them still has a stack to report from.
//
// Both settings outlive the core that made them: a stopped core's process
// keeps reporting to the same file.
#pragma once

#include <cstdint>

#include "base/error.h"

namespace norvo::bus::crash {

// The largest soft memory limit that is kept; larger requests are lowered to it.
inline constexpr std::uint64_t kMaxMemoryLimit = std::uint64_t{1} << 62;

// Makes a duplicate of `fd` the place of the crash report (the caller keeps
// and closes its own descriptor) and installs the handlers on first use.
[[nodiscard]] base::Status setReportFile(int fd);

// Gives the calling thread an alternate signal stack; repeat calls do nothing.
// The stack is released when the thread ends.
void protectThisThread();

// Keeps `bytes` (capped at kMaxMemoryLimit) as the soft memory limit. Linux
// has no soft limit that frees memory under pressure, and a hard RLIMIT_AS
// would turn pressure into failed allocations, so the value is a hint that
// caches may consult. 0 leaves the limit as it was.
void setSoftMemoryLimit(std::uint64_t bytes);
// The limit last set; 0 when none was.
std::uint64_t softMemoryLimit();

}  // namespace norvo::bus::crash
