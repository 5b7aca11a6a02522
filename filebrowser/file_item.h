// The value types of a files pane: one listed entry (FileItem), the progress
// of a running operation, a name clash waiting for the user, the sort keys
// and the search scopes.
//
// Times are whole seconds since 1970-01-01 00:00 UTC, as the core reports them.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "norvo/core/v1/core.pb.h"

namespace norvo::filebrowser {

namespace cv1 = ::norvo::core::v1;

using Seconds = std::chrono::sys_seconds;

struct FileItem {
  std::string path;        // full path on its host, as the core sent it; the entry's identity
  std::string name;        // last path component, as the user reads it (U+FFFD for bytes that are not UTF-8)
  bool folder = false;     // a folder, or a link to one
  bool link = false;
  std::string linkTarget;  // empty for other entries
  bool broken = false;     // the link's target does not exist
  std::int64_t size = 0;
  Seconds modified{};
  std::uint32_t mode = 0;     // the low nine bits are the permissions
  std::string trashedFrom;    // in the Trash: where it was before; else empty
  std::optional<Seconds> trashedAt;  // in the Trash with a record: when

  // An entry of the core's listing of `folder`; the entry's own `dir`, when
  // set, names its folder instead.
  static FileItem fromEntry(const cv1::FileEntry& entry, std::string_view folder);

  // The MIME type for the name's extension from the shared MIME database
  // ("inode/directory" for a folder, "application/octet-stream" when none
  // matches). The file is never read.
  std::string contentType() const;
  // "rwxr-xr-x" for mode 0755.
  std::string permissions() const;
  // A file whose lower-cased name ends with an archive suffix and is longer
  // than it.
  bool isArchive() const;

  friend bool operator==(const FileItem&, const FileItem&) = default;
};

// `folder` and `name` with exactly one "/" between them.
std::string joinPath(std::string_view folder, std::string_view name);

struct FileProgress {
  std::int64_t done = 0;   // bytes
  std::int64_t total = 0;  // bytes
  std::string name;        // the item being worked on
  friend bool operator==(const FileProgress&, const FileProgress&) = default;
};

// A name clash the core reports during an operation, waiting for an answer.
struct NameTakenQuestion {
  std::uint64_t id = 0;  // the operation's request identifier
  FileItem incoming;     // the entry being placed
  FileItem existing;     // the entry that holds the name
  std::string folder;    // where the clash happened
  int remaining = 0;     // further items the operation still has
  std::string doing;     // the running command's verb, for the wording
  friend bool operator==(const NameTakenQuestion&, const NameTakenQuestion&) = default;
};

enum class FileSort { kName, kSize, kModified, kLocation, kDeleted };
inline constexpr std::array kFileSorts = {FileSort::kName, FileSort::kSize, FileSort::kModified, FileSort::kLocation,
                                          FileSort::kDeleted};
// "name", "size", "modified", "location", "deleted".
std::string_view rawValue(FileSort sort);
std::optional<FileSort> fileSort(std::string_view raw);

enum class FileSearchScope { kFolder, kSubfolders };
// "folder", "subfolders".
std::string_view rawValue(FileSearchScope scope);
std::optional<FileSearchScope> fileSearchScope(std::string_view raw);

}  // namespace norvo::filebrowser
