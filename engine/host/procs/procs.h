// This user's processes and the program files they run, read from /proc.
//
// A process belongs to the user whose identifier is its effective one (the
// second number of the "Uid:" line of /proc/<pid>/status), the same rule the
// kernel uses for signalling and ptrace checks.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace norvo::procs {

// The identifiers of the processes whose effective user is this process's,
// in ascending order; nothing at all when the process table cannot be read.
std::optional<std::vector<pid_t>> mine();

// The path of the program file `pid` runs; empty when it cannot be read
// (the process is gone, or belongs to someone else).
std::string executable(pid_t pid);

namespace detail {
// mine() over the process table mounted at `procRoot`, for the user `euid`.
std::optional<std::vector<pid_t>> mine(const std::string& procRoot, uid_t euid);
}  // namespace detail

}  // namespace norvo::procs
