#include "app/panes/file_text_kind.h"

#include <QMimeDatabase>

#include <algorithm>

#include "textviewer/file_syntax.h"

namespace norvo::app_panes {
namespace {

QString latin(std::string_view text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

FileTextKind textKind(const filebrowser::FileItem& item) {
  // A folder is listed, never read, whatever its name says.
  if (item.folder) return FileTextKind::notText;
  if (textviewer::FileSyntax::detect(item.name, {}) != textviewer::FileSyntax::plain) return FileTextKind::text;
  const QMimeType type =
      QMimeDatabase().mimeTypeForFile(QString::fromStdString(item.name), QMimeDatabase::MatchExtension);
  if (std::ranges::any_of(kTextTypes, [&](std::string_view t) { return type.inherits(latin(t)); }))
    return FileTextKind::text;
  if (!type.isValid() || type.isDefault() ||
      std::ranges::any_of(kUndecidedTypes, [&](std::string_view t) { return type.name() == latin(t); }))
    return FileTextKind::undecided;
  return FileTextKind::notText;
}

}  // namespace norvo::app_panes
