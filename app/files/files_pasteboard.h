// The files clipboard on QClipboard: what a files pane's Copy and Cut write,
// and what Paste reads back.
//
// X11 and Wayland clipboards hold one item of many formats, so a copy holds
// one host-item JSON object a line under the host-item type, the empty mark,
// the paths one a line as UTF-8 text, and, from a pane of this computer, the
// files (not the folders) as "text/uri-list". Host items count only while
// the clipboard is this process's and nothing has changed it since this
// process wrote it: another program's host items are absent here. Main
// thread only.
#pragma once

#include <QClipboard>

#include <string>
#include <vector>

#include "filebrowser/files_clipboard.h"

namespace norvo::app_files {

// Writes the clipboard for `items` of the host `host` ("" with no host open).
void copyHostItems(const std::vector<filebrowser::FileItem>& items, const std::string& host);
// The host items of this process's last copy, while that copy is still on the clipboard.
std::vector<filebrowser::HostItem> copiedHostItems();
// The absolute paths of the clipboard's text.
std::vector<std::string> pastedPaths();
// Another program's copied files, each to be uploaded from where it lies;
// none when the clipboard holds a files pane's copy.
std::vector<filebrowser::StagedFile> pastedLocalFiles();

// The files models' clipboard: the functions above.
class QtFilesPasteboard : public filebrowser::FilesPasteboard {
 public:
  void copyHostItems(const std::vector<filebrowser::FileItem>& items, const std::string& host) override {
    app_files::copyHostItems(items, host);
  }
  std::vector<filebrowser::HostItem> copiedHostItems() const override { return app_files::copiedHostItems(); }
  std::vector<std::string> pastedPaths() const override { return app_files::pastedPaths(); }
  std::vector<filebrowser::StagedFile> pastedLocalFiles() const override { return app_files::pastedLocalFiles(); }
};

}  // namespace norvo::app_files
