// Unix stream sockets in the keepers folder.
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"
#include "engine/keeper/unique_fd.h"

namespace norvo::keeper {

// The longest socket path the system takes (sun_path less its final NUL).
inline constexpr std::size_t kMaxSocketPath = 107;

// Listens on `path`, replacing whatever file is there. The socket is 0600
// from the moment it exists: its mode is set on the descriptor before bind,
// so no other user can connect in between.
[[nodiscard]] base::Result<UniqueFd> listenUnix(const std::string& path);

// Connects to the socket at `path`, giving up after `timeout`.
[[nodiscard]] base::Result<UniqueFd> dialUnix(const std::string& path, std::chrono::milliseconds timeout);

}  // namespace norvo::keeper
