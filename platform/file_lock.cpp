/*
 * Opens or creates the lock file and takes an flock on it, waiting in the constructor and not
 * waiting in tryTake(). When the lock is not had, the descriptor may still be open, so callers go
 * by held().
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace norvo::platform {
namespace {

// O_CLOEXEC keeps a program started by exec from inheriting the descriptor, and with it the lock;
// O_NOFOLLOW refuses a link.
int openLockFile(const std::string& path) {
  if (path.empty()) return -1;
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

int operation(FileLock::Mode mode) { return mode == FileLock::Mode::kShared ? LOCK_SH : LOCK_EX; }

}  // namespace

FileLock::FileLock(const std::string& path, Mode mode) : fd_(openLockFile(path)) {
  if (fd_ < 0) return;
  int done;
  // A signal can break off the wait; only then is it begun again.
  while ((done = ::flock(fd_, operation(mode))) != 0 && errno == EINTR) {
  }
  held_ = done == 0;
}

FileLock FileLock::tryTake(const std::string& path, Mode mode) {
  FileLock lock;
  lock.fd_ = openLockFile(path);
  if (lock.fd_ >= 0) lock.held_ = ::flock(lock.fd_, operation(mode) | LOCK_NB) == 0;
  return lock;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    held_ = other.held_;
    other.fd_ = -1;
    other.held_ = false;
  }
  return *this;
}

void FileLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  held_ = false;
}

}  // namespace norvo::platform
