// Tests only: runs a check in a child process that can make no thread. The
// child becomes a user of no account (so no other process counts against
// it) whose process limit, which counts threads, its one process fills.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace norvo::base::testing {

// A uid no account has, different for each test process.
inline uid_t unusedUid() { return 2000000000u + static_cast<uid_t>(::getpid() % 100000); }

// What `check` answered in the child: 0 true, 1 false, 2 the child could not
// become that user, -1 it ended by a signal (an abort). Needs root.
inline int withoutThreads(const std::function<bool()>& check) {
  const pid_t child = ::fork();
  if (child == 0) {
    const uid_t nobody = unusedUid();
    const rlimit one{1, 1};
    if (::setgid(nobody) != 0 || ::setuid(nobody) != 0 || ::setrlimit(RLIMIT_NPROC, &one) != 0) ::_exit(2);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace norvo::base::testing
