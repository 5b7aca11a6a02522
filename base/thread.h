// Starting a detached thread without letting a refusal end the process.
//
// The system may refuse a new thread at any moment: the user's process limit
// (RLIMIT_NPROC counts threads), a cgroup's pids limit, memory. std::thread
// reports that with an exception, which nothing above should have to catch;
// this turns it into an error, and the caller gives up only the work the
// thread was for (one client, one open) instead of everything.
#pragma once

#include <functional>

#include "base/error.h"

namespace norvo::base {

// Runs `fn` on a new detached thread. When no thread can be made, `fn` is
// destroyed without running and the error reads "cannot start a thread: ...".
[[nodiscard]] Status startThread(std::function<void()> fn);

// The same refusal as an error, for code that makes its threads otherwise.
Error threadError(int err);

// Names the calling thread as /proc and debuggers show it (at most 15
// bytes). A thread otherwise takes the name of the thread that made it, so
// a task started from another task could not be told from it.
void nameThisThread(const char* name);

}  // namespace norvo::base
