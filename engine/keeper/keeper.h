// The keeper: one program held on a pseudo-terminal, kept running and
// served to clients over two Unix sockets.
//
// `tovrel-keeper keep` reads a Config on standard input, makes the holder
// socket and the join socket, starts the program in a session of its own,
// answers "ready" and from then on lives alone: it keeps the program's recent
// output for replay, serves one holder (who types and sizes the terminal) and
// any number of watchers, and leaves state files beside its sockets. It ends
// only by finishing: on SIGTERM, SIGINT, SIGQUIT or SIGHUP, when the holder
// hangs up or stops it, or a day after the program ended with nobody there.
// While it lives it keeps its files findable: a socket or description that
// disappears is made again within kReachableEvery, or at once on SIGUSR1.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/keeper/clock.h"
#include "engine/keeper/observer.h"
#include "engine/keeper/records.h"

namespace norvo::keeper {

// The start configuration, one JSON object on standard input.
struct Config {
  std::string socket;             // the holder socket; every other file is named after it
  std::string keeperId;           // "keeper_id"
  std::string path;               // the program file
  std::vector<std::string> argv;  // name first; empty: the path alone
  std::string dir;                // empty: the keeper's own folder
  std::optional<std::vector<std::string>> env;  // NAME=value; absent or null: the keeper's own
  std::int64_t columns = 0;
  std::int64_t rows = 0;
  Meta meta;
  std::string build;  // omitted when empty
};

[[nodiscard]] base::Result<Config> parseConfig(std::string_view text);
base::OrderedJson toJson(const Config& c);

// A fresh keeper identifier: 16 lower-case hexadecimal digits from 8 random bytes.
[[nodiscard]] base::Result<std::string> newId();

// The output loop stops reading the program while the holder has more than this queued.
inline constexpr std::size_t kHolderQueued = std::size_t{1} << 20;
// A watcher with more than this queued is dropped.
inline constexpr std::size_t kWatcherQueued = std::size_t{5} << 20;
// The most holder input that waits for a program that is not reading it, as
// much as the core's terminal host holds back; more is dropped.
inline constexpr std::size_t kMaxQueuedInput = std::size_t{4} << 20;
// How much program output one read takes.
inline constexpr std::size_t kReadChunk = 65536;
// A keeper whose program ended and that has no client finishes after this.
inline constexpr std::chrono::hours kExitedIdle{24};
// A keeper looks this often whether its sockets and description are still
// there and makes them again when not; SIGUSR1 makes it look at once.
inline constexpr std::chrono::seconds kReachableEvery{10};
// A keeper touches its files this often, so cleaners of old files leave them be.
inline constexpr std::chrono::hours kRefreshEvery{1};
// How long a stopped program has after SIGTERM before SIGKILL.
inline constexpr std::chrono::seconds kStopGrace{10};

// The body of `tovrel-keeper keep`. Returns only when the keeper does not
// come up: 2 when the configuration cannot be read, 1 when it cannot start.
// A keeper that started ends the process itself, with status 0. `observe`,
// when given, makes the keeper's observer from its view; `clock` is the
// keeper's time, which must outlive the process.
int run(const Observe& observe = nullptr, const Clock& clock = systemClock());

}  // namespace norvo::keeper
