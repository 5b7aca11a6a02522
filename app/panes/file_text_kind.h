// The text test: whether looking at a file should open the text viewer
// (`text`), read it first and open the viewer only when the host finds text
// (`undecided`), or fetch it for the in-app preview (`notText`). Files
// panes and terminal panes ask the same test.
//
// The name decides, never the contents: a syntax the text viewer knows by
// name or extension, else the file's type in the shared MIME database
// (shared-mime-info through QMimeDatabase), matched by name alone.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "filebrowser/file_item.h"
#include "filebrowser/file_text_kind.h"

namespace norvo::app_panes {

using FileTextKind = filebrowser::FileTextKind;

// Types that are text, as themselves or through a type they inherit.
inline constexpr std::array<std::string_view, 7> kTextTypes = {
    "text/plain", "application/json", "application/x-yaml", "application/x-shellscript",
    "text/x-log", "application/xml",  "text/csv"};
// Types that say nothing about the contents: a name the database does not
// know, and executables (a script or a program).
inline constexpr std::array<std::string_view, 2> kUndecidedTypes = {"application/octet-stream",
                                                                    "application/x-executable"};

FileTextKind textKind(const filebrowser::FileItem& item);

}  // namespace norvo::app_panes
