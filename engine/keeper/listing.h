// Reading the keepers folder back: which keepers are alive, and how the
// others ended.
//
// Listings run in other processes than the keepers they read, without any
// lock: a keeper replaces its description by rename, so a listing reads the
// old or the new one whole. A keeper that vanished without finishing (killed,
// or the machine went down) leaves its description behind; the first listing
// that finds it dead buries it: an End record "lost" carrying the last lines
// of its event log, and its other files removed.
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
// How far a keeper process's start may lie after the `started` it recorded:
// the kernel's boot time, from which a process's start is reckoned, is kept
// in whole seconds and moves a little as the clock is adjusted.
inline constexpr std::chrono::seconds kStartSlack{5};

// The descriptions of live keepers in `folder`, in name order. Dead keepers'
// files are removed on the way. An unreadable folder gives an empty list.
std::vector<Description> list(const std::string& folder);

// The End records of the last kEndKept, in name order; older or invalid
// records are deleted. An unreadable folder gives an empty list.
std::vector<End> ends(const std::string& folder);

// Whether a process with this id exists (it may belong to another user).
bool alive(std::int64_t pid);

// Whether `pid` is a keeper program that started no later than `started`
// (seconds since 1970): a process id reused after the keeper died, even by
// another keeper, or after a restart of the machine, does not count.
bool keeperAlive(std::int64_t pid, std::int64_t started);

}  // namespace norvo::keeper
