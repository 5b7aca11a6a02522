// What the drawn icon of a file or folder shows: a folder (with a question
// mark when the folder is reached through a link, whose target may move), or
// a page labelled with a short badge, and a link mark on any link.
#pragma once

#include <cstdint>
#include <string>

#include "filebrowser/file_item.h"

namespace norvo::filebrowser {

enum class FileIconShape : std::uint8_t { folder, linkedFolder, page };

// Extensions this long or longer are not shown as a badge.
inline constexpr std::size_t kLongestBadgeExtension = 5;
// A badge shows at most this many characters of the extension.
inline constexpr std::size_t kBadgeLength = 4;

FileIconShape iconShape(const FileItem& item);

// The page's label: the extension (after the last full stop) upper-cased
// and cut to four characters when it is short and is not a whole dot-file
// name (".bashrc" has none, ".env.local" has LOCAL); else "EXEC" for a file
// with any execute bit; else empty.
std::string iconBadge(const FileItem& item);

}  // namespace norvo::filebrowser
