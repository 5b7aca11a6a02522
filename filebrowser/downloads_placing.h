// Putting a fetched copy of a host's file into this computer's Downloads
// folder under a name nobody holds there: the item's own name, else
// "report 2.pdf", "report 3.pdf" and on.
//
// The host chooses the name, so it is made safe first (cleanName: no "/",
// no NUL, never empty, "." or ".."), the target is named relative to the
// Downloads folder opened once, and it is taken without replacing anything
// (renameat2 with RENAME_NOREPLACE, or an exclusive create and copy across
// file systems); a name taken meanwhile moves on to the next number.
// Nothing already in Downloads is removed or overwritten.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace norvo::filebrowser {

// The most numbers tried before giving up.
inline constexpr int kDownloadNumbersTried = 10000;

// `name` with " n" before its extension: "report 2.pdf", "notes 2", ".bashrc 2".
std::string numberedDownloadName(std::string_view name, int n);

// Moves the file `fetched` into the folder `downloads` (made when missing)
// as the first free name for `name`; the path it now has. On failure
// `fetched` stays where it is.
base::Result<std::string> putInDownloads(const std::string& fetched, const std::string& downloads,
                                         std::string_view name);

}  // namespace norvo::filebrowser
