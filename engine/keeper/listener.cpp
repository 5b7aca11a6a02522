#include "engine/keeper/listener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace norvo::keeper {
namespace {

base::Result<sockaddr_un> addressOf(const std::string& path) {
  sockaddr_un addr{};
  static_assert(sizeof addr.sun_path == kMaxSocketPath + 1);
  if (path.empty()) return base::fail("keeper: empty socket path");
  if (path.size() > kMaxSocketPath)
    return base::fail(fmt::format("keeper: socket path {} is {} bytes long; at most {} fit", path, path.size(),
                                  kMaxSocketPath));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

}  // namespace

base::Result<UniqueFd> listenUnix(const std::string& path) {
  NORVO_ASSIGN_OR_RETURN(sockaddr_un addr, addressOf(path));
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return base::failErrno("listen " + path, errno);
  // The socket file takes this mode (less the umask) when bind creates it.
  if (::fchmod(fd.get(), 0600) != 0) return base::failErrno("chmod " + path, errno);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return base::failErrno("remove " + path, errno);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return base::failErrno("listen " + path, errno);
  if (::listen(fd.get(), SOMAXCONN) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return base::failErrno("listen " + path, err);
  }
  return fd;
}

base::Result<UniqueFd> dialUnix(const std::string& path, std::chrono::milliseconds timeout) {
  NORVO_ASSIGN_OR_RETURN(sockaddr_un addr, addressOf(path));
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return base::failErrno("dial " + path, errno);
  // A Unix socket's connect waits for room in the listener's backlog for at
  // most the send timeout; it is reset afterwards.
  auto setTimeout = [&](std::chrono::milliseconds t) {
    timeval tv{static_cast<time_t>(t.count() / 1000), static_cast<suseconds_t>(t.count() % 1000 * 1000)};
    return ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
  };
  if (!setTimeout(timeout)) return base::failErrno("dial " + path, errno);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return base::failErrno("dial " + path, errno == EINPROGRESS ? ETIMEDOUT : errno);
  if (!setTimeout(std::chrono::milliseconds(0))) return base::failErrno("dial " + path, errno);
  return fd;
}

}  // namespace norvo::keeper
