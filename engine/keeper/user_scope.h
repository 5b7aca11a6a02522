// Moving a process into a transient systemd scope of its own.
//
// Desktop sessions run each app in a unit or scope of the user's systemd
// manager, and stopping that unit ends every process in it. A keeper moved
// into a scope of its own outlives the app that started it, and so do the
// shells it starts after the move. The move goes through the manager's
// StartTransientUnit call (made with busctl); where no user manager runs, as
// on hosts without systemd or inside containers, nothing is done.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace norvo::keeper {

// Moves `pid` into "tovrel-keeper-<pid>.scope" and waits until the process
// shows up there. False, and no error, when there is no user manager, no
// busctl, or the move did not happen within a few seconds.
bool moveToOwnScope(pid_t pid);

namespace detail {

// Where moveToOwnScope looks, and how long it waits.
struct ScopeTools {
  std::string runtimeDir;  // XDG_RUNTIME_DIR; the manager's socket is systemd/private in it
  std::string busctl;      // the busctl program
  std::chrono::milliseconds callLimit{3000};
  std::chrono::milliseconds settleLimit{1000};
};

ScopeTools defaultScopeTools();
bool moveToOwnScope(pid_t pid, const ScopeTools& tools);
// The scope's unit name for a process.
std::string scopeName(pid_t pid);

}  // namespace detail
}  // namespace norvo::keeper
