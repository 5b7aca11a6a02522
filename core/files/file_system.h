// The file system of a host, as every file operation sees it: this
// computer's (device_files.h) or a host's over SFTP (sftp_files.h).
//
// Errors keep the system's number as their code where there is one (ENOENT,
// EACCES, EEXIST...; SFTP's statuses are mapped to them), so describe() and
// callers can tell a missing item from a refused one through any wrapping.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/files/io.h"

namespace norvo::files {

using FileTime = std::chrono::system_clock::time_point;

// What a file system tells of one item.
struct FileStatus {
  std::string name;        // the last element of its path
  std::int64_t size = 0;   // bytes
  std::uint32_t mode = 0;  // type bits (S_IFMT) and the twelve permission bits
  FileTime modified;
  bool isDir = false;
  // The owner's id, where the file system tells it.
  std::optional<std::int64_t> uid;
  // The system's own record, on this computer only.
  std::optional<struct stat> posix;
};

// An open file of either file system.
class File : public Reader, public Writer {
 public:
  // SEEK_SET, SEEK_CUR or SEEK_END; the new offset.
  [[nodiscard]] virtual base::Result<std::int64_t> seek(std::int64_t offset, int whence) = 0;
  [[nodiscard]] virtual base::Result<FileStatus> stat() = 0;
  // Reports a failure of writes not yet answered. Repeatable.
  virtual base::Status close() = 0;
};

// What a link holds and what it points to.
struct LinkLook {
  base::Result<std::string> text;    // as readLink gives it
  base::Result<FileStatus> target;   // as stat gives it: the link followed
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  [[nodiscard]] virtual base::Status chmod(const std::string& path, std::uint32_t mode) = 0;
  [[nodiscard]] virtual base::Status chtimes(const std::string& path, FileTime accessed, FileTime modified) = 0;
  virtual base::Status close() = 0;
  // The item itself; a link is not followed.
  [[nodiscard]] virtual base::Result<FileStatus> lstat(const std::string& path) = 0;
  [[nodiscard]] virtual base::Status mkdir(const std::string& path) = 0;
  // The folder and its missing parents.
  [[nodiscard]] virtual base::Status mkdirAll(const std::string& path) = 0;
  // For reading.
  [[nodiscard]] virtual base::Result<std::unique_ptr<File>> open(const std::string& path) = 0;
  // With POSIX open flags (O_WRONLY | O_CREAT | O_EXCL...); a new file is 0666 before the umask.
  [[nodiscard]] virtual base::Result<std::unique_ptr<File>> openFile(const std::string& path, int flags) = 0;
  // Replaces an existing target.
  [[nodiscard]] virtual base::Status posixRename(const std::string& from, const std::string& to) = 0;
  // One status per entry, links not followed, never "." or "..".
  [[nodiscard]] virtual base::Result<std::vector<FileStatus>> readDir(const std::string& path) = 0;
  [[nodiscard]] virtual base::Result<std::string> readLink(const std::string& path) = 0;
  // A file, a link or an empty folder.
  [[nodiscard]] virtual base::Status remove(const std::string& path) = 0;
  // Fails when the target exists, leaving both.
  [[nodiscard]] virtual base::Status rename(const std::string& from, const std::string& to) = 0;
  // Follows links.
  [[nodiscard]] virtual base::Result<FileStatus> stat(const std::string& path) = 0;
  // A link at `path` holding `target`.
  [[nodiscard]] virtual base::Status symlink(const std::string& target, const std::string& path) = 0;
  // readLink and stat of each link in `paths`, in order; a file system
  // whose every call is a round trip asks for them all at once.
  virtual std::vector<LinkLook> lookAtLinks(const std::vector<std::string>& paths) {
    std::vector<LinkLook> out;
    out.reserve(paths.size());
    for (const auto& path : paths) out.push_back({readLink(path), stat(path)});
    return out;
  }
};

// Who owns an item, as this computer's file system tells it.
struct Ownership {
  std::string user;   // the user's name, or the id in decimal
  std::string group;  // likewise
  std::int64_t uid = -1;
  std::int64_t changeTime = 0;  // status change, seconds since 1970
};

// Offered by file systems whose statuses carry the system's record; callers test for it.
class OwnerTeller {
 public:
  virtual ~OwnerTeller() = default;
  // Nothing when the status carries no record.
  virtual std::optional<Ownership> owner(const FileStatus& status) const = 0;
};

// "%s is gone" for a missing item, "%s may not be read" for a refused one,
// else the error itself.
base::Error describe(const base::Error& error, const std::string& path);

}  // namespace norvo::files
