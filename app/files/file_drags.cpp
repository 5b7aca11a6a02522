/*
 * Turns dragged items into drag data, and drag data back into calls on a pane. Going out, each
 * item becomes a piece and the pieces are merged into one set of formats. Coming in, a drop is
 * read as a single kind of content and then handed to the pane's closures. Both directions share
 * the format names and the line encoding of host items, so a change on one side needs its match on
 * the other. No state is kept here; which foreign hosts are accepted is asked of FilesModel.
 */
#include "app/files/file_drags.h"

#include <algorithm>

#include "app/panes/files_clipboard_qt.h"
#include "filebrowser/files_model.h"

namespace norvo::app_files {

using filebrowser::HostItem;

namespace {

constexpr char kDragUriList[] = "text/uri-list";

QString dragType(const std::string& type) { return QString::fromStdString(type); }

// The drag's formats other than this app's own, as the desktop gave them.
std::vector<terminalkit::TerminalDropItem> otherFormats(const QMimeData& data) {
  std::vector<terminalkit::TerminalDropItem> out;
  // Left out so that they are not staged as a file's data: a URI list of web addresses only, for
  // one, gets past the local file step and would otherwise turn up here.
  const QStringList ours{dragType(filebrowser::hostItemType()), dragType(filebrowser::hostCopyType()),
                         QString::fromLatin1(kDragUriList)};
  for (const QString& format : data.formats()) {
    if (!ours.contains(format)) out.push_back({format.toStdString(), data.data(format).toStdString()});
  }
  return out;
}

}  // namespace

DragPiece pasteboardWriter(const filebrowser::FileItem& item, const std::string& host) {
  DragPiece piece{{host, item.path}, std::nullopt, std::nullopt};
  if (item.folder) return piece;
  if (host == "@this-device") {
    piece.fileURL = QUrl::fromLocalFile(QString::fromStdString(item.path));
  } else {
    piece.text = QString::fromStdString(item.path);
  }
  return piece;
}

// The caller owns the result.
QMimeData* dragData(const std::vector<DragPiece>& pieces) {
  auto* data = new QMimeData();
  std::vector<HostItem> items;
  QList<QUrl> urls;
  QStringList texts;
  for (const DragPiece& piece : pieces) {
    items.push_back(piece.hostItem);
    if (piece.fileURL) urls << *piece.fileURL;
    if (piece.text) texts << *piece.text;
  }
  data->setData(dragType(filebrowser::hostItemType()), QByteArray::fromStdString(filebrowser::encodeHostItemLines(items)));
  // URLs and text are set only when there are some, because dragActions goes by the mere presence
  // of the URL list.
  if (!urls.isEmpty()) data->setUrls(urls);
  if (!texts.isEmpty()) data->setText(texts.join(QLatin1Char('\n')));
  return data;
}

Qt::DropActions dragActions(const QMimeData& data) {
  if (data.hasFormat(QString::fromLatin1(kDragUriList))) return Qt::CopyAction;
  return Qt::CopyAction | Qt::MoveAction;
}

std::vector<HostItem> draggedHostItems(const QMimeData& data, bool fromThisProcess, const std::string& host) {
  if (!fromThisProcess) return {};
  auto items = filebrowser::decodeHostItemLines(data.data(dragType(filebrowser::hostItemType())).toStdString());
  // Items are judged one by one, so a mixed drag keeps those whose host is known.
  std::erase_if(items, [&](const HostItem& item) {
    return item.host != host && !filebrowser::FilesModel::destinationForHostKey(item.host);
  });
  return items;
}

Qt::DropAction proposedDrop(const std::vector<HostItem>& items, const std::string& host, bool alt) {
  return HostItem::allOnHost(items, host) && !alt ? Qt::MoveAction : Qt::CopyAction;
}

DropContent readDrop(const QMimeData& data, bool fromThisProcess, const std::string& host) {
  DropContent content;
  content.hostItems = draggedHostItems(data, fromThisProcess, host);
  // A drag from a pane of this computer carries the same files as host items and as URLs; going on
  // would deliver them twice.
  if (!content.hostItems.empty()) return content;
  if (data.hasFormat(QString::fromLatin1(kDragUriList))) {
    content.fileURLs = app_panes::localFilesOfUriList(data.data(QString::fromLatin1(kDragUriList)));
  }
  if (!content.fileURLs.empty()) return content;
  // Only data that can be staged as a file: plain text alone is no file.
  for (auto& provider : app_panes::dropProviders(otherFormats(data))) {
    const auto types = provider->types();
    // One type that is data and not text is enough: an image with a caption is taken, a caption
    // alone is not.
    if (std::ranges::any_of(types, [](const auto& type) { return type.isData && !type.isText; })) {
      content.data.push_back(std::move(provider));
    }
  }
  return content;
}

void deliverDrop(const DropContent& content, const std::string& folder, bool copy,
                 const filebrowser::FilesCollectionActions& actions) {
  if (!content.hostItems.empty() && actions.dropItems) actions.dropItems(content.hostItems, folder, copy);
  // Either closure may be unset. Without this one nothing is staged, so no files are written that
  // nobody would take.
  if (!actions.dropFiles) return;
  if (!content.fileURLs.empty()) actions.dropFiles(filebrowser::filesInPlace(content.fileURLs), folder);
  for (const auto& provider : content.data) {
    // Staging one provider at a time hands its files over before the next is staged.
    for (const auto& staged : filebrowser::StagedFile::stageProviders({provider})) actions.dropFiles({staged}, folder);
  }
}

}  // namespace norvo::app_files
