/*
 * Tests an item in a fixed order, folder, known syntax, text type, undecided type, and returns at
 * the first match.
 */
#include "filebrowser/file_text_kind.h"

#include <algorithm>

#include "textviewer/file_syntax.h"

namespace norvo::filebrowser {

FileTextKind textKind(const FileItem& item, const TypeOfName& typeOf) {
  // A folder is listed, never read, whatever its name says.
  if (item.folder) return FileTextKind::notText;
  if (textviewer::FileSyntax::detect(item.name, {}) != textviewer::FileSyntax::plain) return FileTextKind::text;
  const NamedType type = typeOf(item.name);
  const auto is = [&](std::string_view t) { return type.inherits ? type.inherits(t) : type.name == t; };
  if (type.known && std::ranges::any_of(kTextTypes, is)) return FileTextKind::text;
  // Names are compared exactly here: binary types descend from application/octet-stream in the
  // shared MIME database, so inheritance would leave images undecided.
  if (!type.known || std::ranges::any_of(kUndecidedTypes, [&](std::string_view t) { return type.name == t; }))
    return FileTextKind::undecided;
  return FileTextKind::notText;
}

}  // namespace norvo::filebrowser
