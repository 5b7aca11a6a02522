// What the file service tells of items: one listed item (Entry), one effect
// of a change (Change), a folder's listing (Listing), and the two directions
// of the mapping between permission bits and a file system's mode.
//
// Times are whole seconds since 1970 (UTC). Modes in an Entry are the twelve
// POSIX permission bits of the item itself: 0777 for read, write and run,
// 04000 set-user-ID, 02000 set-group-ID, 01000 sticky; never type bits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/files/file_system.h"

namespace norvo::files {

// The highest mode a permission change accepts: octal 7777.
inline constexpr std::uint32_t kMaxPermissions = 07777;

// One item of a listing, a question or a search, in the field order of the
// app's FileEntry.
struct Entry {
  std::string name;        // as the file system gives it
  bool folder = false;     // for a link: whether its target is a folder
  bool link = false;       // a symbolic link
  bool broken = false;     // a link whose target cannot be reached
  std::string linkTarget;  // a link's text as stored; empty when it cannot be read
  std::int64_t size = 0;   // for a reachable link, the target's
  std::int64_t modified = 0;  // for a reachable link, the target's
  std::uint32_t mode = 0;     // the link's own for a link
  std::string dir;            // the folder that holds it; empty in a listing
  std::string trashedFrom;    // in a listing of the Trash: where it came from
  std::int64_t trashedAt = 0;  // likewise: when it was trashed; 0 without a record
};

// One effect of a file operation.
struct Change {
  std::string from;
  std::string to;
  bool moved = false;
  std::string replaced;  // where in the Trash an item that stood at `to` went
};

// A folder as List answers it.
struct Listing {
  std::string path;           // the folder, expanded
  std::int64_t modified = 0;  // its own modification time
  std::vector<Entry> entries;  // in the file system's order; none when unchanged
  bool unchanged = false;      // the folder's time equals the caller's stamp
  bool trash = false;          // the folder is the host's folder of trashed items
};

// The twelve permission bits of a file system's mode.
std::uint32_t permissions(std::uint32_t mode);
// The file system's mode for twelve permission bits; other bits are dropped.
std::uint32_t fileMode(std::uint32_t permissions);

// Whole seconds since 1970 of a file system's time (rounded down).
std::int64_t unixSeconds(FileTime time);

}  // namespace norvo::files
