// Listing one folder, and the entry of one item.
#include <sys/stat.h>

#include "core/files/host.h"
#include "core/files/names.h"

namespace norvo::files {

std::uint32_t permissions(std::uint32_t mode) { return mode & kMaxPermissions; }

std::uint32_t fileMode(std::uint32_t permissions) { return permissions & kMaxPermissions; }

std::int64_t unixSeconds(FileTime time) {
  return std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
}

namespace {

// The entry of an item from its own status, a link not followed.
Entry ownEntry(const FileStatus& status) {
  Entry e;
  e.name = status.name;
  e.folder = status.isDir;
  e.size = status.size;
  e.modified = unixSeconds(status.modified);
  e.mode = permissions(status.mode);
  e.link = S_ISLNK(status.mode);
  return e;
}

// A link's text, and its target's kind, size and time; its mode stays its own.
void followLink(Entry& e, LinkLook& look) {
  if (look.text) e.linkTarget = std::move(*look.text);
  if (!look.target) {
    e.broken = true;
    return;
  }
  e.folder = look.target->isDir;
  e.size = look.target->size;
  e.modified = unixSeconds(look.target->modified);
}

}  // namespace

base::Result<Listing> Host::list(const std::string& path, std::int64_t unlessModified) {
  if (!fs_) return base::fail(kNoSftp);
  Listing out;
  NORVO_TRY(plainPath(path));
  out.path = expand(path);
  auto folder = fs_->stat(out.path);
  if (!folder) {
    // A Trash nothing was put in yet has no folder: it is an empty Trash.
    if (auto trash = trashPlace(); trash && trash->files == out.path && !fs_->lstat(out.path)) {
      out.trash = true;
      return out;
    }
    return std::unexpected(describe(folder.error(), out.path));
  }
  if (!folder->isDir) return base::fail(out.path + " is not a folder");
  out.modified = unixSeconds(folder->modified);
  if (unlessModified != 0 && unlessModified == out.modified) {
    out.unchanged = true;
    return out;
  }
  auto statuses = fs_->readDir(out.path);
  if (!statuses) return std::unexpected(describe(statuses.error(), out.path));
  out.entries.reserve(statuses->size());
  std::vector<std::size_t> links;
  std::vector<std::string> linkPaths;
  for (const auto& status : *statuses) {
    if (S_ISLNK(status.mode)) {
      links.push_back(out.entries.size());
      linkPaths.push_back(joinPath(out.path, status.name));
    }
    out.entries.push_back(ownEntry(status));
  }
  auto looks = fs_->lookAtLinks(linkPaths);
  for (std::size_t i = 0; i < links.size() && i < looks.size(); ++i) followLink(out.entries[links[i]], looks[i]);
  // Not finding the Trash leaves the listing as it is.
  if (auto trash = trashPlace(); trash && trash->files == out.path) {
    out.trash = true;
    const auto records = trashRecords(*trash);
    for (auto& entry : out.entries) {
      auto record = records.find(entry.name);
      if (record == records.end()) continue;
      entry.trashedFrom = record->second.from;
      entry.trashedAt = record->second.at;
    }
  }
  return out;
}

Entry Host::entryOf(const std::string& folder, const FileStatus& status) {
  Entry e = ownEntry(status);
  if (!S_ISLNK(status.mode) || !fs_) return e;
  auto looks = fs_->lookAtLinks({joinPath(folder, status.name)});
  if (!looks.empty()) followLink(e, looks.front());
  return e;
}

Entry Host::entry(const std::string& path) {
  const std::string dir = dirName(path);
  Entry e;
  if (fs_) {
    if (auto status = fs_->lstat(path)) e = entryOf(dir, *status);
  }
  e.name = baseName(path);
  e.dir = dir;
  return e;
}

}  // namespace norvo::files
