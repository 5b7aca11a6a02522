/*
 * Writes host items to the clipboard in several formats at once and keeps a copy of them in a
 * process-wide cache, stamped with a count of clipboard changes. Reading host items back never
 * parses the clipboard: it returns the cached ones while the stamp still equals the count. Paths
 * and local files come from the live clipboard data instead.
 */
#include "app/files/files_pasteboard.h"

#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include <cstdint>
#include <optional>

#include "app/panes/files_clipboard_qt.h"

namespace norvo::app_files {

using filebrowser::HostItem;

namespace {

QString pasteboardText(const std::string& text) { return QString::fromStdString(text); }

// What this process last wrote, and the clipboard's change count right
// after. The count moves on every change of the clipboard, whoever made it.
struct ClipboardCache {
  std::uint64_t changes = 0;
  std::optional<std::uint64_t> writtenAt;
  std::vector<HostItem> items;
};

ClipboardCache& clipboardCache() {
  static ClipboardCache cache;
  static const bool watching = [] {
    // Connected once, on the first call. The slot calls clipboardCache() again, which works
    // because it runs on a later signal, when both statics are set.
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, QGuiApplication::clipboard(),
                     [] { ++clipboardCache().changes; });
    return true;
  }();
  (void)watching;
  return cache;
}

const QMimeData* clipboardData() { return QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard); }

}  // namespace

void copyHostItems(const std::vector<filebrowser::FileItem>& items, const std::string& host) {
  // Fetched before the write, so the change counter is already connected when setMimeData signals.
  ClipboardCache& cache = clipboardCache();
  auto* data = new QMimeData();
  std::vector<HostItem> written;
  QStringList paths;
  QList<QUrl> files;
  for (const auto& item : items) {
    written.push_back({host, item.path});
    paths << pasteboardText(item.path);
    // A path on another host would name a different file here, so only this computer's become
    // URLs.
    if (host == "@this-device" && !item.folder) files << QUrl::fromLocalFile(pasteboardText(item.path));
  }
  data->setData(pasteboardText(filebrowser::hostItemType()),
                QByteArray::fromStdString(filebrowser::encodeHostItemLines(written)));
  data->setData(pasteboardText(filebrowser::hostCopyType()), QByteArray());
  if (!files.isEmpty()) data->setUrls(files);
  data->setText(paths.join(QLatin1Char('\n')));
  QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
  // Read after setMimeData, so the change it signals is included: the count goes from 4 to 5 and 5
  // is stored; another program's copy makes it 6 and ends the match.
  cache.writtenAt = cache.changes;
  cache.items = std::move(written);
}

std::vector<HostItem> copiedHostItems() {
  const ClipboardCache& cache = clipboardCache();
  // Before the first copy writtenAt is empty and equals no count.
  if (!QGuiApplication::clipboard()->ownsClipboard() || cache.writtenAt != cache.changes) return {};
  return cache.items;
}

std::vector<std::string> pastedPaths() {
  return filebrowser::pastedPathsOf(QGuiApplication::clipboard()->text(QClipboard::Clipboard).toStdString());
}

std::vector<filebrowser::StagedFile> pastedLocalFiles() {
  const QMimeData* data = clipboardData();
  if (data == nullptr || data->hasFormat(pasteboardText(filebrowser::hostCopyType()))) return {};
  if (!data->hasFormat(QStringLiteral("text/uri-list"))) return {};
  return filebrowser::filesInPlace(app_panes::localFilesOfUriList(data->data(QStringLiteral("text/uri-list"))));
}

}  // namespace norvo::app_files
