// Files dragged out of a pane and drops taken in, for the list and the grid.
//
// Nothing is promised: no Linux clipboard or drag can fetch a host's file
// when another program asks without blocking the app, and Qt reads no
// file-promise drag. So a drag from a pane of this computer carries the
// files' own file:// URLs ("text/uri-list", files only), and one from a host
// its host items and the paths as text; a folder carries only its host item.
// A drag with file URLs offers copy only, so no file manager takes a file of
// this computer out of its folder; panes decide move or copy from the host
// items and Alt, whatever the drag offers.
//
// A drop gives host items (only from a drag of this process, and only of a
// host some pane knows), else the local files of its URLs, else its data,
// staged as files in a new folder under "Norvo-Uploads". Main thread only.
#pragma once

#include <QMimeData>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filebrowser/file_commands.h"
#include "filebrowser/staged_file.h"

namespace norvo::app_files {

// What one dragged item puts on the drag.
struct DragPiece {
  filebrowser::HostItem hostItem;
  std::optional<QUrl> fileURL;  // a file of this computer
  std::optional<QString> text;  // a host's file: its path
};

// The piece of `item` dragged from a pane of host `host`.
DragPiece pasteboardWriter(const filebrowser::FileItem& item, const std::string& host);
// The drag data of `pieces`, in order.
QMimeData* dragData(const std::vector<DragPiece>& pieces);
// The actions a drag of `data` offers.
Qt::DropActions dragActions(const QMimeData& data);

// The host items of drag data, kept when they are of host `host` or of a
// host some pane opened in this run; none unless the drag started in this process.
std::vector<filebrowser::HostItem> draggedHostItems(const QMimeData& data, bool fromThisProcess,
                                                    const std::string& host);
// Move for host items all of `host` without Alt; copy otherwise.
Qt::DropAction proposedDrop(const std::vector<filebrowser::HostItem>& items, const std::string& host, bool alt);

struct DropContent {
  std::vector<filebrowser::HostItem> hostItems;
  std::vector<std::string> fileURLs;  // local paths
  std::vector<std::shared_ptr<filebrowser::ItemProvider>> data;
  bool empty() const { return hostItems.empty() && fileURLs.empty() && data.empty(); }
};

// Host items first; the file URLs only without host items; the data only
// when there are neither.
DropContent readDrop(const QMimeData& data, bool fromThisProcess, const std::string& host);
// Host items to `dropItems`; the URLs to one `dropFiles`, used where they
// lie; each staged datum to a `dropFiles` of its own, as a copy.
void deliverDrop(const DropContent& content, const std::string& folder, bool copy,
                 const filebrowser::FilesCollectionActions& actions);

}  // namespace norvo::app_files
