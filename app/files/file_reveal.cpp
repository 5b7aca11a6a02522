#include "app/files/file_reveal.h"

#include <QDBusMessage>
#include <QStringList>
#include <QUrl>

namespace norvo::app_files {

void revealInFileManager(const std::string& path, QDBusConnection bus) {
  if (!bus.isConnected()) return;
  QDBusMessage call =
      QDBusMessage::createMethodCall(kFileManagerService, kFileManagerPath, kFileManagerService, "ShowItems");
  call << QStringList{QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded)} << QString();
  // No file manager answering is no error of ours: the answer is not awaited.
  call.setAutoStartService(true);
  bus.send(call);
}

}  // namespace norvo::app_files
