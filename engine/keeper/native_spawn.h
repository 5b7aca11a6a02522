// Starting a keeper process cut loose from whoever starts it.
//
// A keeper must outlive the app or the SSH session that starts it, so it is
// spawned in a session of its own (no controlling terminal, not in the
// starter's process group), with an empty signal mask and every catchable
// signal at its default action (an ignored SIGPIPE of the starter must not
// reach keepers and their shells), and with no descriptor but 0, 1 and 2.
// Where a systemd user manager runs, the new process is also moved into a
// transient scope of its own, so that stopping the starter's unit or scope
// does not end it; without a user manager this step is skipped.
//
// Callable from C; it keeps no state and may run on any thread.
#pragma once

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Runs `path` (already resolved) with `argv` (its name first) and the whole
// environment `envp`, both NULL-terminated; the three descriptors become 0, 1
// and 2, in that order. Returns 0 and stores the process id in *pid, or
// returns an error number and leaves *pid alone. *disclaimed is set to 1 when
// the process was moved out of the starter's scope, else 0.
int nv_spawn(const char* path, char* const argv[], char* const envp[], int stdin_fd, int stdout_fd, int stderr_fd,
             pid_t* pid, int* disclaimed);

#ifdef __cplusplus
}
#endif
