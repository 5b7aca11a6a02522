// The text test of filebrowser/file_text_kind.h, over the desktop's shared
// MIME database (shared-mime-info, read through QMimeDatabase).
#pragma once

#include "filebrowser/file_item.h"
#include "filebrowser/file_text_kind.h"

namespace norvo::app_panes {

using FileTextKind = filebrowser::FileTextKind;

// What the shared MIME database makes of a file name, by the name alone.
filebrowser::NamedType mimeTypeOfName(std::string_view fileName);
FileTextKind textKind(const filebrowser::FileItem& item);

}  // namespace norvo::app_panes
