// The desktop's side of the files clipboard and of drops from other
// programs: the files pasteboard on QClipboard, and drag data turned into
// item providers for staging.
//
// X11 and Wayland clipboards hold one item of many formats, so a copy of
// several files writes one host-item JSON object per line under the
// host-item type. Host items count only while the clipboard still holds
// what this process wrote (it owns the clipboard and nothing changed it
// since), and in a drop only when the drag started in this process.
#pragma once

#include <QClipboard>
#include <QMimeData>

#include <memory>
#include <string>
#include <vector>

#include "filebrowser/files_clipboard.h"
#include "filebrowser/staged_file.h"
#include "terminalkit/terminal_hooks.h"

namespace norvo::app_panes {

class QtFilesPasteboard : public filebrowser::FilesPasteboard {
 public:
  explicit QtFilesPasteboard(QClipboard* clipboard);
  void writeHostItems(const std::vector<filebrowser::FileItem>& items, const std::string& hostKey) override;
  std::vector<filebrowser::HostItem> copiedHostItems() const override;
  bool hasHostCopyMarker() const override;
  std::vector<std::string> fileURLs() const override;
  std::string plainText() const override;

 private:
  QClipboard* clipboard_;
  std::shared_ptr<std::uint64_t> changes_ = std::make_shared<std::uint64_t>(0);
  std::uint64_t writtenAt_ = ~0ull;  // the change count right after this process's last write
  std::vector<filebrowser::HostItem> written_;
};

// The host items of drag data, only when the drag started in this process.
std::vector<filebrowser::HostItem> hostItemsOfDrop(const QMimeData& data, bool fromThisProcess);
// The local files of a "text/uri-list" text, in its order.
std::vector<std::string> localFilesOfUriList(const QByteArray& list);
// A drop's items as providers: one per local file; else one that offers the
// data of every other type, in the order given.
std::vector<std::shared_ptr<filebrowser::ItemProvider>> dropProviders(
    const std::vector<terminalkit::TerminalDropItem>& items);

}  // namespace norvo::app_panes
