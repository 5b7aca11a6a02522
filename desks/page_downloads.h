// Where a page's downloads are saved. The name comes from the page, so it is
// made safe before it names a file: only its last path component is kept,
// control and bidirectional-format characters are removed, and a name that
// is empty, "." or "..", or that begins with "." (a hidden file), becomes
// "Download". The file is then made with O_CREAT|O_EXCL before the engine
// writes to it: two downloads never share a file and nothing is overwritten.
// A name taken already gets " 2", " 3", … before its extension.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace norvo::desks {

inline constexpr std::string_view kDownloadFallbackName = "Download";

// The file name a suggested name is saved under.
std::string downloadName(std::string_view suggested);

// Makes an empty file in `folder` for the suggested name, under the first
// free candidate ("name.ext", "name 2.ext", "name 3.ext", …), and gives its
// path; a missing folder is made first.
[[nodiscard]] base::Result<std::string> reserveDownload(const std::string& folder, std::string_view suggested);

}  // namespace norvo::desks
