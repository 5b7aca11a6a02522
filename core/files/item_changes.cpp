// The changes that keep an item where it is: a new folder, a new name, new
// permission bits.
#include <fmt/format.h>

#include "base/quote.h"
#include "core/files/host.h"
#include "core/files/names.h"

namespace norvo::files {

namespace {

base::Error taken(const std::string& name) { return base::Error(base::quote(name) + " is taken in this folder"); }

}  // namespace

base::Result<std::string> Host::newFolder(const std::string& folder, const std::string& name) {
  // Cleaning would drop a NUL with its element: check what was asked.
  NORVO_TRY(plainPath(folder));
  const std::string cleaned = cleanName(name);
  const std::string path = joinPath(expand(folder), cleaned);
  // A dangling link takes the name too: making the folder would fail on it.
  if (exists(path)) return std::unexpected(taken(cleaned));
  if (fs_) {
    NORVO_TRY(fs_->mkdir(path));
  } else {
    NORVO_TRY(run(nullptr, "mkdir -- " + quote(path)));
  }
  return path;
}

base::Result<std::string> Host::renameItem(const std::string& path, const std::string& newName) {
  NORVO_TRY(plainPath(path));
  const std::string from = expand(path);
  const std::string cleaned = cleanName(newName);
  const std::string to = joinPath(dirName(from), cleaned);
  if (to == from) return from;
  // On a file system that ignores letter case a new name differing only in
  // case reads as taken: refusing is safer than a rename that may merge.
  if (exists(to)) return std::unexpected(taken(cleaned));
  NORVO_TRY(rename(from, to));
  return to;
}

base::Result<Change> Host::setMode(const std::string& path, std::uint32_t mode) {
  NORVO_TRY(plainPath(path));
  const std::string at = expand(path);
  if (mode > kMaxPermissions) return base::fail(fmt::format("{:o} is not a permission", mode));
  // Both ways act on what a link points to, as chmod does.
  base::Status changed;
  if (fs_) {
    changed = fs_->chmod(at, fileMode(mode));
  } else if (auto ran = run(nullptr, fmt::format("chmod -- {:o} {}", mode, quote(at))); !ran) {
    changed = std::unexpected(ran.error());
  }
  if (!changed) return std::unexpected(describe(changed.error(), at));
  return Change{at, at, false, ""};
}

}  // namespace norvo::files
