/*
 * Builds file items from the core's entries and derives texts and types from them. fromEntry()
 * keeps the path in raw bytes for later requests and converts the displayed names for reading. The
 * sort keys and search scopes are mapped to fixed words and back.
 */
#include "filebrowser/file_item.h"

#include "base/byte_names.h"
#include "connect/destination_text.h"
#include "filebrowser/content_types.h"

namespace norvo::filebrowser {
namespace {

constexpr std::string_view kArchiveSuffixes[] = {".zip",     ".tar", ".tar.gz",  ".tgz", ".tar.bz2",
                                                 ".tbz2",    ".tbz", ".tar.xz",  ".txz", ".tar.zst"};

// The order must follow the enum, because rawValue() uses the enum's value as the index.
constexpr std::string_view kSortNames[] = {"name", "size", "modified", "location", "deleted"};
constexpr std::string_view kScopeNames[] = {"folder", "subfolders"};

}  // namespace

std::string joinPath(std::string_view folder, std::string_view name) {
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  // The root "/" has been stripped to an empty text by now, so "/" and "a" give "/a".
  std::string path(folder);
  path += '/';
  path += name;
  return path;
}

FileItem FileItem::fromEntry(const cv1::FileEntry& entry, std::string_view folder) {
  FileItem item;
  item.path = joinPath(entry.dir().empty() ? folder : std::string_view(entry.dir()), entry.name());
  // The path goes back to the core as it came, so it names the very bytes;
  // the texts are only read.
  item.name = base::shownBytes(entry.name());
  item.folder = entry.folder();
  item.link = entry.link();
  item.linkTarget = base::shownBytes(entry.link_target());
  item.broken = entry.broken();
  item.size = entry.size();
  item.modified = Seconds(std::chrono::seconds(entry.modified()));
  item.mode = entry.mode();
  item.trashedFrom = base::shownBytes(entry.trashed_from());
  // Zero means that there is no record, so the time stays unset and does not read as 1970.
  if (entry.trashed_at() != 0) item.trashedAt = Seconds(std::chrono::seconds(entry.trashed_at()));
  return item;
}

std::string FileItem::contentType() const {
  return folder ? std::string(kFolderType) : contentTypeOfName(name);
}

std::string FileItem::permissions() const {
  std::string text(9, '-');
  constexpr char kLetters[] = "rwx";
  // The mask runs from the owner's read bit down to the execute bit of everyone, and the letters
  // repeat every three steps: 0750 gives "rwxr-x---".
  for (int bit = 0; bit < 9; ++bit)
    if (mode & (0400u >> bit)) text[static_cast<std::size_t>(bit)] = kLetters[bit % 3];
  return text;
}

bool FileItem::isArchive() const {
  if (folder) return false;
  // Lowering the name first lets "A.ZIP" match. A file named just ".zip" does not count, since the
  // name must be longer than the suffix.
  const std::string lower = connect::lowered(name);
  for (std::string_view suffix : kArchiveSuffixes)
    if (lower.size() > suffix.size() && lower.ends_with(suffix)) return true;
  return false;
}

std::string_view rawValue(FileSort sort) { return kSortNames[static_cast<int>(sort)]; }

// The match is exact, so "Name" or an unknown word gives no value and the caller has to choose a
// default.
std::optional<FileSort> fileSort(std::string_view raw) {
  for (FileSort sort : kFileSorts)
    if (rawValue(sort) == raw) return sort;
  return std::nullopt;
}

std::string_view rawValue(FileSearchScope scope) { return kScopeNames[static_cast<int>(scope)]; }

// Searches the scopes through rawValue(), so both directions share one table of words.
std::optional<FileSearchScope> fileSearchScope(std::string_view raw) {
  for (FileSearchScope scope : {FileSearchScope::kFolder, FileSearchScope::kSubfolders})
    if (rawValue(scope) == raw) return scope;
  return std::nullopt;
}

}  // namespace norvo::filebrowser
