#include "base/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace norvo::base {
namespace {

Status writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failErrno("write", errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status writeAndSync(int fd, std::string_view data) {
  // The mode is set on the descriptor as well, because the user's umask or a
  // stale temporary file may have left it wider than 0600.
  if (::fchmod(fd, 0600) != 0) return failErrno("chmod", errno);
  NORVO_TRY(writeAll(fd, data));
  if (::fsync(fd) != 0) return failErrno("sync", errno);
  return {};
}

}  // namespace

Status writePrivateFile(const std::string& path, std::string_view data) {
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("could not write " + path, Error::fromErrno("open", errno));
  Status written = writeAndSync(fd, data);
  if (::close(fd) != 0 && written) written = failErrno("close", errno);
  if (written && ::rename(tmp.c_str(), path.c_str()) != 0) written = failErrno("rename", errno);
  if (!written) {
    ::unlink(tmp.c_str());
    return fail("could not write " + path, written.error());
  }
  return {};
}

Status appendPrivateFile(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail("could not add to " + path, Error::fromErrno("open", errno));
  Status written = writeAll(fd, data);
  // The data and the length that reaches it; the file's times can wait.
  if (written && ::fdatasync(fd) != 0) written = failErrno("sync", errno);
  if (::close(fd) != 0 && written) written = failErrno("close", errno);
  if (!written) return fail("could not add to " + path, written.error());
  return {};
}

Status makePrivateFolders(const std::string& path) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return failErrno("cannot make " + part, errno);
  }
  return {};
}

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("could not read " + path, Error::fromErrno("open", errno));
  std::string out;
  // One allocation for a regular file, not a doubling per read: large files
  // (font collections of tens of megabytes) are read whole.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail("could not read " + path, Error::fromErrno("read", err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace norvo::base
