// Files that only the user may read, written so that a reader never sees
// half of one: the bytes go to the sibling "<name>.tmp" with mode 0600, are
// synced, and the sibling is renamed over the target.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace norvo::base {

// Replaces `path` with `data`. On failure the target is unchanged and the
// temporary sibling is removed.
[[nodiscard]] Status writePrivateFile(const std::string& path, std::string_view data);

// Adds `data` to the end of the existing private file `path` and syncs it:
// for files that grow by records, which a reader checks for a torn end. On
// failure part of `data` may have been written.
[[nodiscard]] Status appendPrivateFile(const std::string& path, std::string_view data);

// Makes `path` and every missing folder above it, each with mode 0700;
// folders that exist are left as they are.
[[nodiscard]] Status makePrivateFolders(const std::string& path);

// Reads a whole file.
[[nodiscard]] Result<std::string> readFile(const std::string& path);

}  // namespace norvo::base
