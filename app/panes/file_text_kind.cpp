/*
 * Looks a file name up in Qt's MIME database by its extension and hands the answer to the shared
 * text test.
 */
#include "app/panes/file_text_kind.h"

#include <QMimeDatabase>

namespace norvo::app_panes {

filebrowser::NamedType mimeTypeOfName(std::string_view fileName) {
  const QMimeType type = QMimeDatabase().mimeTypeForFile(
      QString::fromUtf8(fileName.data(), static_cast<qsizetype>(fileName.size())), QMimeDatabase::MatchExtension);
  filebrowser::NamedType named;
  // A name no pattern matches still yields a valid type, Qt's default application/octet-stream, so
  // validity alone would count "somefile" as known.
  named.known = type.isValid() && !type.isDefault();
  named.name = type.name().toStdString();
  named.inherits = [type](std::string_view other) {
    return type.inherits(QString::fromUtf8(other.data(), static_cast<qsizetype>(other.size())));
  };
  return named;
}

FileTextKind textKind(const filebrowser::FileItem& item) { return filebrowser::textKind(item, mimeTypeOfName); }

}  // namespace norvo::app_panes
