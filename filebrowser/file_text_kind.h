// The answer of the text test: whether looking at a file opens the text
// viewer at once (`text`), reads the file first and opens the viewer only
// when the host finds text (`undecided`), or fetches the file for the
// in-app preview (`notText`). The test itself needs the desktop's MIME
// database and lives with the views (app/panes/file_text_kind.h).
#pragma once

#include <cstdint>

namespace norvo::filebrowser {

enum class FileTextKind : std::uint8_t { notText, text, undecided };

}  // namespace norvo::filebrowser
