#include "engine/shellinteg/shellinteg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <system_error>

#include "base/private_file.h"
#include "engine/shellinteg/script_data.h"

namespace norvo::shellinteg {
namespace {

namespace fs = std::filesystem;
using base::Error;
using base::Status;

constexpr std::string_view kOwnerMarkText =
    "This folder is written by tovrel-keeper and Norvo; anything else in it is removed.\n";

base::Error fsError(const std::string& what, const fs::path& path, const std::error_code& ec) {
  return Error("shell integration: " + what + " " + path.string(), Error(ec.message(), ec.value()));
}

base::Error errnoError(const std::string& what, const fs::path& path, int err) {
  return fsError(what, path, std::error_code(err, std::generic_category()));
}

// Whether `path` is a regular file holding exactly `bytes`. Any failure to
// read counts as different, so the file is written again.
bool holds(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<std::size_t>(st.st_size) == bytes.size();
  std::string have;
  if (same) {
    have.resize(bytes.size());
    std::size_t got = 0;
    while (got < have.size()) {
      ssize_t n = ::read(fd, have.data() + got, have.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    same = got == have.size() && have == bytes;
  }
  ::close(fd);
  return same;
}

// Writes `bytes` to a sibling of a name of its own (two keepers may install
// at once) with mode 0644 and moves it over `path`.
Status replaceFile(const fs::path& path, std::string_view bytes) {
  auto made = base::makeTemporarySibling(path.string(), 0644);
  if (!made) return std::unexpected(Error("shell integration: could not write " + path.string(), made.error()));
  const fs::path tmp = made->path;
  const int fd = made->fd;
  int err = 0;
  for (std::string_view rest = bytes; err == 0 && !rest.empty();) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    else rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return std::unexpected(errnoError("could not write", tmp, err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(errnoError("could not replace", path, err));
  }
  return {};
}

// Gives the folder `path` mode 0700. Its change time moves only when the
// mode does, so an install that finds everything in place changes nothing.
Status makePrivate(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) == 0700) return {};
  if (::chmod(path.c_str(), 0700) != 0) return std::unexpected(errnoError("could not set the mode of", path, errno));
  return {};
}

// Makes `path` a folder with mode 0700, parents included: the scripts are
// only ever read by the user's own shells. In a folder of ours
// whatever else stands at that name is cleared away first.
Status makeFolder(const fs::path& path, bool owned) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (owned && fs::exists(st) && !fs::is_directory(st)) {
    fs::remove_all(path, ec);
    if (ec) return std::unexpected(fsError("could not remove", path, ec));
  }
  bool made = fs::create_directories(path, ec);
  if (ec) return std::unexpected(fsError("could not make the folder", path, ec));
  // Only a folder made here gets our mode (the umask may have narrowed it); a
  // folder that was there keeps the mode its owner gave it.
  if (made || owned) return makePrivate(path);
  return {};
}

Status placeFile(const fs::path& path, std::string_view bytes, bool owned) {
  if (holds(path, bytes)) return {};
  std::error_code ec;
  if (owned && fs::is_directory(fs::symlink_status(path, ec))) {
    fs::remove_all(path, ec);
    if (ec) return std::unexpected(fsError("could not remove", path, ec));
  }
  return replaceFile(path, bytes);
}

// Whether the folder is ours to clear: marked by an earlier install, or new or
// empty now (and then marked). A folder that already holds something unmarked
// may be the user's, so nothing in it is ever removed.
base::Result<bool> claim(const fs::path& dir) {
  std::error_code ec;
  const fs::path mark = dir / kOwnerMark;
  if (fs::is_regular_file(fs::symlink_status(mark, ec))) {
    // An earlier build made it 0755; ours alone from now on.
    NORVO_TRY(makePrivate(dir));
    return true;
  }
  bool fresh = !fs::exists(fs::symlink_status(dir, ec));
  if (!fresh && fs::is_directory(fs::symlink_status(dir, ec))) fresh = fs::is_empty(dir, ec) && !ec;
  NORVO_TRY(makeFolder(dir, false));
  if (!fresh) return false;
  NORVO_TRY(replaceFile(mark, kOwnerMarkText));
  return true;
}

// A write of another install running now: a temporary sibling of one of
// our files, changed within the last minute. An older one never finished.
bool writtenNow(const fs::directory_entry& entry, const std::string& rel, const std::set<std::string>& ours) {
  const std::string name = entry.path().filename().string();
  // The plain ".tmp" of earlier builds is never written now.
  if (name.ends_with(".tmp")) return false;
  const std::string folder = fs::path(rel).parent_path().string();
  bool sibling = false;
  for (const std::string& mine : ours)
    if (fs::path(mine).parent_path().string() == folder && base::isTemporaryOf(name, fs::path(mine).filename().string()))
      sibling = true;
  if (!sibling) return false;
  std::error_code ec;
  const auto changed = entry.last_write_time(ec);
  return !ec && fs::file_time_type::clock::now() - changed < std::chrono::minutes(1);
}

// Removes every entry below `dir` whose relative path is not in `ours`,
// without following links and without walking into removed folders; another
// install's write in flight stays.
Status clearForeign(const fs::path& dir, const std::set<std::string>& ours) {
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
  if (ec) return std::unexpected(fsError("could not read the folder", dir, ec));
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(fsError("could not read the folder", dir, ec));
    const fs::path path = it->path();
    const std::string rel = path.lexically_relative(dir).string();
    if (ours.contains(rel) || writtenNow(*it, rel, ours)) continue;
    if (it->is_directory(ec) && !it->is_symlink(ec)) it.disable_recursion_pending();
    fs::remove_all(path, ec);
    if (ec) return std::unexpected(fsError("could not remove", path, ec));
  }
  if (ec) return std::unexpected(fsError("could not read the folder", dir, ec));
  return {};
}

// The script tree: every file with each folder above it, in lexical order of
// relative paths (a folder sorts before what is inside it).
std::set<std::string> treeEntries() {
  std::set<std::string> entries;
  for (const auto& file : detail::scriptFiles()) {
    fs::path rel(file.path);
    entries.insert(rel.string());
    for (fs::path up = rel.parent_path(); !up.empty(); up = up.parent_path()) entries.insert(up.string());
  }
  return entries;
}

}  // namespace

Status install(const std::string& dir) {
  if (dir.empty()) return base::fail("shell integration: no folder given");
  const fs::path root(dir);
  if (!root.is_absolute()) return base::fail("shell integration: the folder " + dir + " is not an absolute path");

  NORVO_ASSIGN_OR_RETURN(bool owned, claim(root));
  std::set<std::string> ours = treeEntries();
  for (const std::string& rel : ours) {
    const fs::path path = root / rel;
    const detail::ScriptFile* file = nullptr;
    for (const auto& f : detail::scriptFiles())
      if (f.path == rel) file = &f;
    if (file == nullptr) {
      NORVO_TRY(makeFolder(path, owned));
    } else {
      NORVO_TRY(placeFile(path, file->bytes, owned));
    }
  }
  if (!owned) return {};
  ours.insert(std::string(kOwnerMark));
  return clearForeign(root, ours);
}

}  // namespace norvo::shellinteg
