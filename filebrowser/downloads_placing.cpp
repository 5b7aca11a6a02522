/*
 * Moves a fetched file into a folder by trying candidate names until one is free. putInDownloads()
 * opens the folder once and hands its descriptor to placeDownloadUnder(), which prefers a rename,
 * then a hard link, then an exclusive copy. A taken name leads to the next number, while a failure
 * ends the search and leaves its cause in errno for the message.
 */
#include "filebrowser/downloads_placing.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "filebrowser/staging_folder.h"

namespace norvo::filebrowser {

namespace {

// How one try at a name ended.
enum class DownloadPlaced { kDone, kTaken, kFailed };

// A file descriptor closed with its scope.
class DownloadsFd {
 public:
  explicit DownloadsFd(int fd) : fd_(fd) {}
  ~DownloadsFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  DownloadsFd(const DownloadsFd&) = delete;
  DownloadsFd& operator=(const DownloadsFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool copyDownloadBytes(int from, int to) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write() may take fewer bytes than asked: if 65536 were read and 4096 written, the next call
    // starts at buffer + 4096 with 61440 left.
    for (ssize_t put = 0; put < got;) {
      const ssize_t wrote = ::write(to, buffer + put, static_cast<std::size_t>(got - put));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return false;
      put += wrote;
    }
  }
}

// Across file systems: a new file made exclusively under the name, filled,
// and only then the fetched copy removed. A half-written file is ours to remove.
DownloadPlaced copyDownloadExclusively(const std::string& fetched, int dir, const std::string& name) {
  DownloadsFd from(::open(fetched.c_str(), O_RDONLY | O_CLOEXEC));
  if (from.get() < 0) return DownloadPlaced::kFailed;
  // O_EXCL makes an existing entry, even a dangling link, fail with EEXIST, so the file removed
  // after a later error is one that this call created.
  DownloadsFd to(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (to.get() < 0) return errno == EEXIST ? DownloadPlaced::kTaken : DownloadPlaced::kFailed;
  // fsync() comes before the source is unlinked, so a write error that the kernel reports late
  // still leaves the fetched copy in place.
  if (!copyDownloadBytes(from.get(), to.get()) || ::fsync(to.get()) != 0) {
    // unlinkat() may overwrite errno, which putInDownloads() reads for its message.
    const int saved = errno;
    ::unlinkat(dir, name.c_str(), 0);
    errno = saved;
    return DownloadPlaced::kFailed;
  }
  ::unlink(fetched.c_str());
  return DownloadPlaced::kDone;
}

DownloadPlaced placeDownloadUnder(const std::string& fetched, int dir, const std::string& name) {
  if (::renameat2(AT_FDCWD, fetched.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) return DownloadPlaced::kDone;
  if (errno == EEXIST) return DownloadPlaced::kTaken;
  if (errno == EXDEV) return copyDownloadExclusively(fetched, dir, name);
  if (errno != EINVAL) return DownloadPlaced::kFailed;
  // A file system without RENAME_NOREPLACE: a hard link never replaces either.
  if (::linkat(AT_FDCWD, fetched.c_str(), dir, name.c_str(), 0) == 0) {
    ::unlink(fetched.c_str());
    return DownloadPlaced::kDone;
  }
  if (errno == EEXIST) return DownloadPlaced::kTaken;
  if (errno == EXDEV || errno == EPERM) return copyDownloadExclusively(fetched, dir, name);
  return DownloadPlaced::kFailed;
}

}  // namespace

std::string numberedDownloadName(std::string_view name, int n) {
  const auto dot = name.rfind('.');
  // "report.pdf" has its dot at 6, so the stem is "report" and the number goes before ".pdf".
  // ".bashrc" (dot at 0) and "end." (nothing after the dot) count as having no extension and are
  // numbered at the end.
  const bool hasExtension = dot != std::string_view::npos && dot > 0 && dot + 1 < name.size();
  const std::string_view stem = hasExtension ? name.substr(0, dot) : name;
  std::string out = std::string(stem) + " " + std::to_string(n);
  if (hasExtension) out += name.substr(dot);
  return out;
}

base::Result<std::string> putInDownloads(const std::string& fetched, const std::string& downloads,
                                         std::string_view name) {
  ::mkdir(downloads.c_str(), 0755);  // a home without its Downloads folder yet
  // The mkdir() result is not checked, since an existing folder is an ordinary case; O_DIRECTORY
  // makes this open fail when the path is something other than a folder.
  DownloadsFd dir(::open(downloads.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return std::unexpected(base::Error("could not open " + downloads + ": " + std::strerror(errno)));
  const std::string clean = cleanName(name);
  for (int n = 1; n <= kDownloadNumbersTried; ++n) {
    // The first try uses the bare name, so numbers start at 2 and the last one is
    // kDownloadNumbersTried.
    const std::string candidate = n == 1 ? clean : numberedDownloadName(clean, n);
    switch (placeDownloadUnder(fetched, dir.get(), candidate)) {
      case DownloadPlaced::kDone: return downloads + "/" + candidate;
      case DownloadPlaced::kTaken: continue;
      case DownloadPlaced::kFailed:
        return std::unexpected(
            base::Error("could not put " + candidate + " in " + downloads + ": " + std::strerror(errno)));
    }
  }
  return std::unexpected(base::Error("every name for " + clean + " is taken in " + downloads));
}

}  // namespace norvo::filebrowser
