// Starting a keeper and connecting to it as its holder.
//
// start() runs the keeper program with `keep` (command[0] searched in PATH
// when it holds no "/") through nv_spawn, so the keeper is cut loose from
// this process, and hands it the configuration on its standard input. The
// keeper answers with one line on its standard output: "ready" once its
// sockets and program are up, or "error: <message>". start() then connects
// to the holder socket and reads the Hello.
//
// start() itself writes the configuration and reads the answer on the
// caller's thread. A keeper that came up stays a child of this process until
// it ends; one process-wide thread collects each as it ends, so none lingers
// as a zombie while the app runs. Where the system refuses that thread, or
// after stopReaping(), reapKeepers() collects the ended ones (every start
// does, and so do listings and the core's stop).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/keeper/client_conn.h"
#include "engine/keeper/keeper.h"

namespace norvo::keeper {

// The limit the core and the keeper program's `start` give a keeper to come up.
inline constexpr std::chrono::seconds kStartTimeout{10};

inline constexpr const char* kNotStartedInTime = "the keeper did not start in time";
inline constexpr const char* kEndedWithoutAnswer = "the keeper ended without an answer";

// Fails with "start keeper: posix_spawn <path>: <system error>" when the
// program cannot be run, the keeper's own message (without "error: ") when it
// reports one, kEndedWithoutAnswer, or kNotStartedInTime after killing the
// keeper; otherwise with dial's errors.
[[nodiscard]] base::Result<std::unique_ptr<Conn>> start(const std::vector<std::string>& command,
                                                        const Config& config, std::chrono::milliseconds timeout);

// Collects the keepers this process started that have ended since.
void reapKeepers();

// Ends the thread that collects keepers as they end, so that none of the
// core's threads outlives its stop; the next start() makes it again.
void stopReaping();

}  // namespace norvo::keeper
