#include "core/files/device_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/quote.h"
#include "core/files/names.h"

namespace norvo::files {
namespace {

base::Error failed(const char* what, const std::string& path, int err = errno) {
  return base::Error::fromErrno(std::string(what) + " " + base::quote(path), err);
}

base::Status check(int rc, const char* what, const std::string& path) {
  if (rc != 0) return std::unexpected(failed(what, path));
  return {};
}

timespec toTimespec(FileTime t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  if (ts.tv_nsec < 0) ts.tv_nsec += 1000000000, --ts.tv_sec;
  return ts;
}

class DeviceFile final : public File {
 public:
  DeviceFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~DeviceFile() override { (void)close(); }

  base::Result<std::size_t> read(char* buf, std::size_t n) override {
    for (;;) {
      ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return std::unexpected(failed("reading", path_));
    }
  }
  base::Status write(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t put = ::write(fd_, bytes.data(), bytes.size());
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return std::unexpected(failed("writing", path_));
      bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
  }
  base::Result<std::int64_t> seek(std::int64_t offset, int whence) override {
    off_t at = ::lseek(fd_, offset, whence);
    if (at < 0) return std::unexpected(failed("seeking in", path_));
    return static_cast<std::int64_t>(at);
  }
  base::Result<FileStatus> stat() override {
    struct stat st{};
    if (::fstat(fd_, &st) != 0) return std::unexpected(failed("stat", path_));
    return statusOf(baseName(path_), st);
  }
  base::Status close() override {
    if (fd_ < 0) return {};
    int rc = ::close(std::exchange(fd_, -1));
    if (rc != 0 && errno != EINTR) return std::unexpected(failed("closing", path_));
    return {};
  }

 private:
  int fd_;
  std::string path_;
};

base::Result<std::unique_ptr<File>> openWith(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(failed("open", path));
  return std::make_unique<DeviceFile>(fd, path);
}

// The name of a user or group, or its number when the database has none.
template <class Entry, class Id>
std::string nameOf(Id id, int (*lookup)(Id, Entry*, char*, std::size_t, Entry**), char* Entry::*field) {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384, '\0');
  Entry entry{};
  Entry* found = nullptr;
  while (lookup(id, &entry, buf.data(), buf.size(), &found) == ERANGE) buf.resize(buf.size() * 2);
  return found != nullptr ? std::string(entry.*field) : std::to_string(id);
}

}  // namespace

FileStatus statusOf(const std::string& name, const struct stat& st) {
  FileStatus s;
  s.name = name;
  s.size = st.st_size;
  s.mode = st.st_mode & (S_IFMT | 07777);
  s.modified = FileTime(std::chrono::duration_cast<FileTime::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  s.isDir = S_ISDIR(st.st_mode);
  s.uid = st.st_uid;
  s.posix = st;
  return s;
}

base::Status DeviceFiles::chmod(const std::string& path, std::uint32_t mode) {
  return check(::chmod(path.c_str(), mode & 07777), "chmod", path);
}

base::Status DeviceFiles::chtimes(const std::string& path, FileTime accessed, FileTime modified) {
  timespec times[2] = {toTimespec(accessed), toTimespec(modified)};
  return check(::utimensat(AT_FDCWD, path.c_str(), times, 0), "setting the times of", path);
}

base::Result<FileStatus> DeviceFiles::lstat(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(failed("lstat", path));
  return statusOf(baseName(path), st);
}

base::Result<FileStatus> DeviceFiles::stat(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(failed("stat", path));
  return statusOf(baseName(path), st);
}

base::Status DeviceFiles::mkdir(const std::string& path) { return check(::mkdir(path.c_str(), 0777), "mkdir", path); }

base::Status DeviceFiles::mkdirAll(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(failed("mkdir", path, ENOTDIR));
  }
  std::string parent = cleanPath(path + "/..");
  if (parent != cleanPath(path)) NORVO_TRY(mkdirAll(parent));
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int err = errno;
  // Made meanwhile by someone else: as good.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return std::unexpected(failed("mkdir", path, err));
}

base::Result<std::unique_ptr<File>> DeviceFiles::open(const std::string& path) { return openWith(path, O_RDONLY); }

base::Result<std::unique_ptr<File>> DeviceFiles::openFile(const std::string& path, int flags) {
  return openWith(path, flags);
}

base::Status DeviceFiles::posixRename(const std::string& from, const std::string& to) {
  return check(::rename(from.c_str(), to.c_str()), "rename", from);
}

base::Result<std::vector<FileStatus>> DeviceFiles::readDir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::unexpected(failed("reading the folder", path));
  std::vector<FileStatus> out;
  int fd = ::dirfd(dir);
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(dir);
    if (e == nullptr) break;
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    out.push_back(statusOf(name, st));
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) return std::unexpected(failed("reading the folder", path, err));
  std::sort(out.begin(), out.end(), [](const FileStatus& a, const FileStatus& b) { return a.name < b.name; });
  return out;
}

base::Result<std::string> DeviceFiles::readLink(const std::string& path) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return std::unexpected(failed("readlink", path));
    if (static_cast<std::size_t>(n) < buf.size()) return buf.substr(0, static_cast<std::size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

base::Status DeviceFiles::remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  int err = errno;
  if (::rmdir(path.c_str()) == 0) return {};
  // The unlink's answer tells more, unless the item is a folder.
  if (errno != ENOTDIR) err = errno;
  return std::unexpected(failed("remove", path, err));
}

base::Status DeviceFiles::rename(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(failed("rename", from));
  // The file system knows no exclusive rename: a link fails on a taken name
  // just as well, for anything but a folder.
  struct stat st{};
  if (::lstat(from.c_str(), &st) != 0) return std::unexpected(failed("rename", from));
  if (S_ISDIR(st.st_mode)) return std::unexpected(failed("rename", from, EINVAL));
  if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(failed("rename", from));
  return check(::unlink(from.c_str()), "rename", from);
}

base::Status DeviceFiles::symlink(const std::string& target, const std::string& path) {
  return check(::symlink(target.c_str(), path.c_str()), "symlink", path);
}

std::optional<Ownership> DeviceFiles::owner(const FileStatus& status) const {
  if (!status.posix) return std::nullopt;
  const struct stat& st = *status.posix;
  Ownership o;
  o.user = nameOf<passwd, uid_t>(st.st_uid, ::getpwuid_r, &passwd::pw_name);
  o.group = nameOf<group, gid_t>(st.st_gid, ::getgrgid_r, &group::gr_name);
  o.uid = st.st_uid;
  o.changeTime = st.st_ctim.tv_sec;
  return o;
}

}  // namespace norvo::files
