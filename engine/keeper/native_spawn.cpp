#include "engine/keeper/native_spawn.h"

#include <signal.h>
#include <spawn.h>

#include <cstddef>

#include "engine/keeper/user_scope.h"

namespace {

// Every signal a process can catch, to be set back to its default action.
// glibc's sigfillset leaves out the two signals the C library reserves for
// itself (from the kernel's first real-time signal up to SIGRTMIN), and its
// posix_spawn then sets those to be ignored in the child, which the exec
// keeps; sigaddset refuses them, so their bits are set directly.
sigset_t catchableSignals() {
  sigset_t all;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  constexpr std::size_t kBits = 8 * sizeof(all.__val[0]);
  for (int sig = __SIGRTMIN; sig < SIGRTMIN; ++sig) {
    const auto bit = static_cast<std::size_t>(sig - 1);
    all.__val[bit / kBits] |= 1UL << (bit % kBits);
  }
  return all;
}

int setAttributes(posix_spawnattr_t* attr) {
  sigset_t empty;
  sigemptyset(&empty);
  if (int err = posix_spawnattr_setsigmask(attr, &empty); err != 0) return err;
  sigset_t defaults = catchableSignals();
  if (int err = posix_spawnattr_setsigdefault(attr, &defaults); err != 0) return err;
  return posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
}

int setFileActions(posix_spawn_file_actions_t* actions, int in, int out, int err) {
  if (int e = posix_spawn_file_actions_adddup2(actions, in, 0); e != 0) return e;
  if (int e = posix_spawn_file_actions_adddup2(actions, out, 1); e != 0) return e;
  if (int e = posix_spawn_file_actions_adddup2(actions, err, 2); e != 0) return e;
  // Descriptors the starter opened without close-on-exec stay behind too.
  return posix_spawn_file_actions_addclosefrom_np(actions, 3);
}

}  // namespace

extern "C" int nv_spawn(const char* path, char* const argv[], char* const envp[], int stdin_fd, int stdout_fd,
                        int stderr_fd, pid_t* pid, int* disclaimed) {
  posix_spawnattr_t attr;
  if (int err = posix_spawnattr_init(&attr); err != 0) return err;
  posix_spawn_file_actions_t actions;
  if (int err = posix_spawn_file_actions_init(&actions); err != 0) {
    posix_spawnattr_destroy(&attr);
    return err;
  }
  *disclaimed = 0;
  int result = setAttributes(&attr);
  if (result == 0) result = setFileActions(&actions, stdin_fd, stdout_fd, stderr_fd);
  pid_t child = -1;
  if (result == 0) result = posix_spawn(&child, path, &actions, &attr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (result != 0) return result;
  *pid = child;
  // In place of the platform's responsibility disclaim: a scope of its own.
  if (norvo::keeper::moveToOwnScope(child)) *disclaimed = 1;
  return 0;
}
