// What a files pane puts on the clipboard and takes from it, and the app's
// clipboard behind an interface the desktop layer fills.
//
// A copy writes one clipboard item per file: its HostItem as JSON under the
// type kAppIdentifier + ".host-item", an empty marker under kAppIdentifier +
// ".host-copy", and on the first item all paths, one a line, as plain text.
// No Linux clipboard can promise a file fetched only when another program
// asks for it, so a copy of a host's files carries no file URLs.
//
// Host items count only when this process wrote them and they are still on
// the clipboard: host-item data another program put there could otherwise
// make a paste copy this computer's files onto a host, or move files about.
// Plain-text paths and file URLs from anywhere stay usable. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filebrowser/file_item.h"
#include "filebrowser/staged_file.h"

namespace norvo::filebrowser {

// A file on a host as clipboard or drag content.
struct HostItem {
  std::string host;  // the host key ("@this-device" for this computer)
  std::string path;  // absolute on that host
  bool operator==(const HostItem&) const = default;
};

// The clipboard types of host items and of the marker of a files pane's copy.
std::string hostItemType();
std::string hostCopyType();
// {"host": …, "path": …}, in that order.
std::string encodeHostItem(const HostItem& item);
// None unless the text is such an object with a host and an absolute path.
std::optional<HostItem> decodeHostItem(std::string_view json);
// The lines of `text`, trimmed of white space, that begin with "/".
std::vector<std::string> absolutePathLines(std::string_view text);

class FilesPasteboard {
 public:
  virtual ~FilesPasteboard() = default;
  // Clears the clipboard and writes `items` of host `hostKey` as above.
  virtual void writeHostItems(const std::vector<FileItem>& items, const std::string& hostKey) = 0;
  // The host items this process wrote, while they are still on the clipboard.
  virtual std::vector<HostItem> copiedHostItems() const = 0;
  // Whether the clipboard holds the marker of a files pane's copy.
  virtual bool hasHostCopyMarker() const = 0;
  // The local files the clipboard holds as file URLs, in order.
  virtual std::vector<std::string> fileURLs() const = 0;
  // The clipboard's plain text.
  virtual std::string plainText() const = 0;

  // The clipboard's absolute paths (absolutePathLines of its text).
  std::vector<std::string> pastedPaths() const { return absolutePathLines(plainText()); }
  // This computer's files on the clipboard, each uploaded from where it lies;
  // none after a files pane's copy.
  std::vector<StagedFile> stagePastedFiles() const;

  // The app's clipboard: an in-process one until start-up installs the desktop's.
  static std::shared_ptr<FilesPasteboard> shared();
  static void setShared(std::shared_ptr<FilesPasteboard> pasteboard);
};

// A clipboard inside this process: the app's until start-up replaces it,
// and the tests'. `putText` and `putFiles` stand for another program's copy.
class MemoryPasteboard : public FilesPasteboard {
 public:
  void writeHostItems(const std::vector<FileItem>& items, const std::string& hostKey) override;
  std::vector<HostItem> copiedHostItems() const override { return items_; }
  bool hasHostCopyMarker() const override { return marker_; }
  std::vector<std::string> fileURLs() const override { return files_; }
  std::string plainText() const override { return text_; }

  void putText(std::string text);
  void putFiles(std::vector<std::string> paths);

 private:
  void clear();
  std::vector<HostItem> items_;
  bool marker_ = false;
  std::vector<std::string> files_;
  std::string text_;
};

}  // namespace norvo::filebrowser
