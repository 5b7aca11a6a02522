// An flock(2) on a file, held for the life of the value. The lock goes with
// the descriptor, so a process that dies lets go of its locks.
#pragma once

#include <string>

namespace norvo::platform {

class FileLock {
 public:
  enum class Mode { kExclusive, kShared };

  // Waits for the lock. A file that cannot be opened leaves the value without
  // a lock (`held()` false).
  explicit FileLock(const std::string& path, Mode mode = Mode::kExclusive);
  // No lock.
  FileLock() = default;
  // Takes the lock only when it is free now.
  static FileLock tryTake(const std::string& path, Mode mode = Mode::kExclusive);

  FileLock(FileLock&& other) noexcept : fd_(other.fd_), held_(other.held_) {
    other.fd_ = -1;
    other.held_ = false;
  }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }

  bool held() const { return held_; }
  int fd() const { return fd_; }
  void release();

 private:
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace norvo::platform
