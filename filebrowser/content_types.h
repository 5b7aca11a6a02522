// Content types by file name, from the freedesktop shared MIME database
// ("mime/globs2" under the XDG data folders), read once per process. Only
// extension globs ("*.tar.gz") are used; contents are never looked at.
#pragma once

#include <string>
#include <string_view>

namespace norvo::filebrowser {

inline constexpr std::string_view kFolderType = "inode/directory";
inline constexpr std::string_view kPlainData = "application/octet-stream";

// The type of the longest extension of `name` the database knows, or
// kPlainData. Extensions match without regard to ASCII case unless the
// database marks the glob case-sensitive.
std::string contentTypeOfName(std::string_view name);

}  // namespace norvo::filebrowser
