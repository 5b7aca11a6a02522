// The push folder and its private files.
#include "engine/host/push/push.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/private_file.h"
#include "engine/host/push/detail/read_limited.h"

namespace norvo::push {
namespace {

// The permission bits as ten characters, such as "-rwxr-xr-x".
std::string permissions(mode_t mode) {
  std::string out = "-";
  // Shifts of 6, 3 and 0 pick the owner's, the group's and the others' bits in turn. For 0750 they
  // give 7, 5 and 0 in the low bits, so the text is "-rwxr-x---". The leading dash is fixed, as no
  // file type is looked at.
  for (int shift = 6; shift >= 0; shift -= 3) {
    out += (mode >> shift & 4) ? 'r' : '-';
    out += (mode >> shift & 2) ? 'w' : '-';
    out += (mode >> shift & 1) ? 'x' : '-';
  }
  return out;
}

base::Status writeAll(int fd, std::string_view bytes) {
  // One write may take only part of the bytes, so what was taken is dropped from the front until
  // nothing is left. Empty input succeeds without a call.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::failErrno("write", errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".", so the result can always be opened
// as a folder name.
std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The temporary file is made new under a name of its own, never reused: a
// stale one, one planted as a link, or another writer's must not receive
// the bytes.
base::Status writeTemporary(int fd, const std::string& tmp, std::string_view bytes) {
  // The descriptor is closed here whatever happens, and the first failure is the one reported.
  base::Status written = writeAll(fd, bytes);
  // The bytes must be on disk before writePrivate renames the file, or a crash could leave the
  // final name on an empty or partial file.
  if (written && ::fsync(fd) != 0) written = base::failErrno("sync " + tmp, errno);
  if (::close(fd) != 0 && written) written = base::failErrno("close " + tmp, errno);
  return written;
}

std::string stateFile(const std::string& folder, std::string_view tag) { return folder + "/" + std::string(tag) + ".state"; }

}  // namespace

base::Result<std::string> dir() {
  // A variable set to nothing counts as unset, here and for HOME below.
  if (const char* set = std::getenv("TOVREL_PUSH_DIR"); set != nullptr && *set != '\0') return std::string(set);
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return base::fail("cannot find the home folder: HOME is not set");
  return std::string(home) + "/.local/share/tovrel-push";
}

base::Status checkDir(const std::string& folder, bool make) {
  if (make) NORVO_TRY(base::makePrivateFolders(folder));
  struct stat st {};
  // lstat does not follow a link, so a link standing in the folder's place fails the next test
  // even when it leads to a folder.
  if (::lstat(folder.c_str(), &st) != 0) return base::failErrno(folder, errno);
  if (!S_ISDIR(st.st_mode)) return base::fail(folder + " is not a folder");
  if (st.st_uid != ::geteuid()) return base::fail(folder + " is not the user's");
  // Any bit for group or others refuses the folder: 0750 & 077 is 050, while 0700 leaves 0.
  if ((st.st_mode & 077) != 0) return base::fail(folder + " is open to others (" + permissions(st.st_mode & 0777) + ")");
  return {};
}

base::Result<std::string> readPrivate(const std::string& path) {
  // Not blocking: a FIFO planted in the folder must not hang the reader.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return base::failErrno("open " + path, errno);
  struct stat st {};
  // The checks are made on the open descriptor, not the path, so they hold for the very file that
  // is read next.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0) {
    ::close(fd);
    return base::fail(path + " is not private");
  }
  auto text = detail::readLimited(fd, kReadLimit);
  ::close(fd);
  if (!text) return base::fail("cannot read " + path, text.error());
  return text;
}

base::Status writePrivate(const std::string& path, std::string_view bytes) {
  NORVO_ASSIGN_OR_RETURN(auto made, base::makeTemporarySibling(path));
  const std::string& tmp = made.path;
  base::Status done = writeTemporary(made.fd, tmp, bytes);
  // Renaming replaces the old file in one step: a reader opening the path finds the old bytes or
  // the new, never a mixture.
  if (done && ::rename(tmp.c_str(), path.c_str()) != 0) done = base::failErrno("rename " + tmp, errno);
  if (!done) {
    ::unlink(tmp.c_str());
    return done;
  }
  // The rename itself lasts only once the folder is on disk.
  const int folder = ::open(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    (void)::fsync(folder);
    ::close(folder);
  }
  return {};
}

// Whatever goes wrong, from a missing file to text that is not a JSON object, yields a default
// State, so callers cannot tell a first run from an unreadable file.
State loadState(std::string_view deviceTag) {
  auto folder = dir();
  if (!folder) return {};
  auto text = readPrivate(stateFile(*folder, deviceTag));
  if (!text) return {};
  auto json = base::parseJson(*text);
  if (!json || !json->is_object()) return {};
  State s;
  s.unknownSince = base::valueOr<std::int64_t>(*json, "unknown_since", 0);
  s.nextTry = base::valueOr<std::int64_t>(*json, "next_try", 0);
  s.givenUp = base::valueOr<bool>(*json, "given_up", false);
  return s;
}

// Saving is best effort: a failure is dropped, and the next loadState then sees the earlier file
// or none.
void saveState(std::string_view deviceTag, const State& state) {
  auto folder = dir();
  if (!folder) return;
  (void)writePrivate(stateFile(*folder, deviceTag), base::dumpLine(toJson(state)));
}

// Removes both files kept under the tag. Results are ignored, so forgetting a tag that has no
// files does nothing.
void forget(std::string_view deviceTag) {
  auto folder = dir();
  if (!folder) return;
  ::unlink((*folder + "/" + std::string(deviceTag) + ".json").c_str());
  ::unlink(stateFile(*folder, deviceTag).c_str());
}

}  // namespace norvo::push
