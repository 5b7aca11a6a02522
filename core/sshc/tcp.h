// Reaching a hop's address over TCP: a connect bounded by a time-out and by
// the request's context, and the retries of a connect that meets "no route
// to host" at once, as it does while the network is still coming up (after
// a wake, or while joining a network).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "core/sshc/prompter.h"

namespace norvo::sshc {

// Used when a hop names no ConnectTimeout.
inline constexpr std::chrono::seconds kDefaultConnectTimeout{15};

// A connected TCP socket to "host:port" ("[v6]:port"), or the error of the
// last address tried. The errno of a failed connect is the error's code.
[[nodiscard]] base::Result<int> connectTCP(const base::Context& ctx, const std::string& address,
                                           std::chrono::milliseconds timeout);

// The bytes the kernel has received on a connected TCP socket; none when it
// cannot tell.
std::optional<std::uint64_t> receivedBytes(int fd);

// Runs `connect`, retrying a no-route-to-host failure that came within a
// second after 250, 500, 1000 and 2000 ms, with a progress line before each
// wait. The context's end during a wait returns the last failure.
[[nodiscard]] base::Result<int> dialAgain(const base::Context& ctx, Prompter& prompter, const std::string& address,
                                          const std::function<base::Result<int>()>& connect);

}  // namespace norvo::sshc
