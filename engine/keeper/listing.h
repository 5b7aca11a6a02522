// Reading the keepers folder back: which keepers are alive, and how the
// others ended.
//
// Listings run in other processes than the keepers they read, without any
// lock: a keeper replaces its description by rename, so a listing reads the
// old or the new one whole. A keeper that vanished without finishing (killed,
// or the machine went down) leaves its description behind; the first listing
// that finds it dead buries it: an End record "lost" carrying the last lines
// of its event log, and its other files removed.
//
// Anything that can write the folder can write a description, so one is
// believed only under its own identifier's name, for a keeper process that
// runs (as keeperAlive tells) and holds that identifier's socket, as /proc
// shows. One that is not believed while someone listens on its socket is
// neither listed nor buried: a live keeper's files are never removed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/keeper/state_files.h"

namespace norvo::keeper {

// How many event-log lines the End record of a lost keeper carries.
inline constexpr std::size_t kLostEvents = 12;
// End records older than this are deleted by `ends`.
inline constexpr std::chrono::hours kEndKept{24 * 30};

// The descriptions of live keepers in `folder`, in name order. Dead keepers'
// files are removed on the way. An unreadable folder gives an empty list.
std::vector<Description> list(const std::string& folder);

// The End records of the last kEndKept, in name order; older or invalid
// records are deleted. An unreadable folder gives an empty list.
std::vector<End> ends(const std::string& folder);

// Whether a process with this id exists (it may belong to another user).
bool alive(std::int64_t pid);

// What tells a process from a later one given the same id, whatever the wall
// clock did in between: the boot it runs in and the clock ticks after that
// boot at which it started. Empty and 0 where the system cannot tell.
struct ProcessIdentity {
  std::string bootId;
  std::int64_t startTicks = 0;
};
ProcessIdentity identityOf(std::int64_t pid);

// Whether the description's keeper still runs: its `keeper_pid` runs a keeper
// program and, when the description recorded them, in the same boot with the
// same start ticks. A process id reused by another program, by another keeper
// or after a restart does not count; a description written before keepers
// recorded their identity goes by the program alone.
bool keeperAlive(const Description& d);

}  // namespace norvo::keeper
