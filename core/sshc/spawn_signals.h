// The signal state every program the core starts begins with.
#pragma once

#include <signal.h>
#include <spawn.h>

namespace norvo::sshc {

// An empty signal mask and every catchable signal at its default action, so
// that a signal this process ignores (SIGPIPE) never reaches the program;
// `flags` adds the rest (a session or a process group of its own).
inline int setCleanSignals(posix_spawnattr_t& attr, short flags) {
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  if (int err = posix_spawnattr_setsigmask(&attr, &none)) return err;
  if (int err = posix_spawnattr_setsigdefault(&attr, &all)) return err;
  return posix_spawnattr_setflags(&attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
}

}  // namespace norvo::sshc
