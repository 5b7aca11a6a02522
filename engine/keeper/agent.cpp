/*
 * Re-points and removes the symbolic link at agentPath(socket). Both changes run as callbacks of
 * withAgentLock, which requires the socket to exist, holds an exclusive flock on the lock file and
 * hands over the link's path. removeAgent unlinks both files without taking that lock.
 */
#include "engine/keeper/agent.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "engine/keeper/state_files.h"
#include "engine/keeper/unique_fd.h"

namespace norvo::keeper {
namespace {

base::Status withAgentLock(const std::string& socket, const std::function<base::Status(const std::string&)>& change) {
  struct stat st;
  if (::lstat(socket.c_str(), &st) != 0) return base::failErrno("agent: " + socket, errno);
  const std::string lockPath = agentLockPath(socket);
  // O_NOFOLLOW makes the open fail if the lock path is itself a symbolic link.
  UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return base::failErrno("agent: open " + lockPath, errno);
  int r;
  // A signal can interrupt the wait, so EINTR tries again.
  do r = ::flock(lock.get(), LOCK_EX);
  while (r != 0 && errno == EINTR);
  if (r != 0) return base::failErrno("agent: lock " + lockPath, errno);
  auto result = change(agentPath(socket));
  ::flock(lock.get(), LOCK_UN);
  return result;
}

}  // namespace

base::Status pointAgent(const std::string& socket, const std::string& agentSocket) {
  return withAgentLock(socket, [&](const std::string& link) -> base::Status {
    const std::string tmp = link + ".tmp";
    ::unlink(tmp.c_str());
    // symlink fails on an existing name, hence the unlink of any leftover first.
    if (::symlink(agentSocket.c_str(), tmp.c_str()) != 0) return base::failErrno("agent: link " + tmp, errno);
    if (::rename(tmp.c_str(), link.c_str()) != 0) {
      // Saved first, since the unlink may overwrite errno.
      const int err = errno;
      ::unlink(tmp.c_str());
      return base::failErrno("agent: rename " + tmp, err);
    }
    return {};
  });
}

base::Status unpointAgent(const std::string& socket, const std::string& agentSocket) {
  return withAgentLock(socket, [&](const std::string& link) -> base::Status {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    // A missing link or another target counts as success and changes nothing.
    if (n < 0 || std::string_view(target, static_cast<std::size_t>(n)) != agentSocket) return {};
    if (::unlink(link.c_str()) != 0 && errno != ENOENT) return base::failErrno("agent: remove " + link, errno);
    return {};
  });
}

void removeAgent(const std::string& socket) {
  ::unlink(agentPath(socket).c_str());
  ::unlink(agentLockPath(socket).c_str());
}

}  // namespace norvo::keeper
