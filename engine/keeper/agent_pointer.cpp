#include "engine/keeper/agent_pointer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/keeper/state_files.h"
#include "engine/keeper/unique_fd.h"

namespace norvo::keeper {

base::Status withAgentLock(const std::string& socket,
                           const std::function<base::Status(const std::string& link)>& change) {
  struct stat st;
  if (::lstat(socket.c_str(), &st) != 0) return base::failErrno("lstat " + socket, errno);
  const std::string lockPath = agentLockPath(socket);
  // A link in the lock file's place is not followed to wherever it points.
  UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!lock) return base::failErrno("open " + lockPath, errno);
  int r;
  while ((r = ::flock(lock.get(), LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (r != 0) return base::failErrno("lock " + lockPath, errno);
  auto result = change(agentPath(socket));
  ::flock(lock.get(), LOCK_UN);
  return result;
}

base::Status pointAgent(const std::string& socket, const std::string& agentSocket) {
  return withAgentLock(socket, [&](const std::string& link) -> base::Status {
    const std::string tmp = link + ".tmp";
    ::unlink(tmp.c_str());
    if (::symlink(agentSocket.c_str(), tmp.c_str()) != 0) return base::failErrno("symlink " + tmp, errno);
    if (::rename(tmp.c_str(), link.c_str()) != 0) {
      const int err = errno;
      ::unlink(tmp.c_str());
      return base::failErrno("rename " + tmp, err);
    }
    return {};
  });
}

base::Status unpointAgent(const std::string& socket, const std::string& agentSocket) {
  return withAgentLock(socket, [&](const std::string& link) -> base::Status {
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) == target.size()) return {};
    target.resize(static_cast<std::size_t>(n));
    if (target != agentSocket) return {};
    if (::unlink(link.c_str()) != 0 && errno != ENOENT) return base::failErrno("remove " + link, errno);
    return {};
  });
}

void removeAgent(const std::string& socket) {
  ::unlink(agentPath(socket).c_str());
  ::unlink(agentLockPath(socket).c_str());
}

}  // namespace norvo::keeper
