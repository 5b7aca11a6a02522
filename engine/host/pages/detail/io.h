// Reads and writes on a descriptor, bounded by a deadline when one is given.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/timer.h"
#include "engine/host/pages/pages.h"
#include "engine/keeper/listener.h"

namespace norvo::pages::detail {

using Deadline = std::optional<Clock::time_point>;

// Up to n bytes, 0 at the end; "i/o timeout" once the deadline has passed.
[[nodiscard]] base::Result<std::size_t> readSome(int fd, char* buf, std::size_t n, Deadline deadline);
// All of data, or why not.
[[nodiscard]] base::Status writeAll(int fd, std::string_view data, Deadline deadline);
// A ValueReader over the descriptor with that deadline.
ValueReader readerOf(int fd, Deadline deadline, int depthLimit = kRequestDepth);
// Whether fd is a socket, which can be written without risking SIGPIPE.
bool isSocket(int fd);

// A device socket listening at a path, and the inode of the file it made there.
struct PrivateSocket {
  keeper::UniqueFd fd;
  ino_t inode = 0;
};
// Listens on `path`, replacing any file there, with mode 0600.
[[nodiscard]] base::Result<PrivateSocket> listenPrivate(const std::string& path);
// Removes the file at `path` only while it is still the one of `inode`: a
// socket made since by another listener on the same path stays.
void removeIfOurs(const std::string& path, ino_t inode);

}  // namespace norvo::pages::detail
