// What a files pane puts on the clipboard and takes from it, and the app's
// clipboard behind an interface the desktop layer fills.
//
// A copy holds, for each item, its HostItem as JSON under the type
// kAppIdentifier + ".host-item" (one object a line: X11 and Wayland
// clipboards hold one item of many formats), an empty mark under
// kAppIdentifier + ".host-copy", and all paths, one a line, as text. A copy
// of this computer's files also lists the files (not the folders) as file
// URLs. No Linux clipboard can promise a host's file fetched only when
// another program asks for it, so a host's files carry no file URLs.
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

  // At least one item, and every item of `host`.
  static bool allOnHost(const std::vector<HostItem>& items, std::string_view host);
};

// The clipboard types of host items and of the mark of a files pane's copy.
std::string hostItemType();
std::string hostCopyType();
// {"host": …, "path": …}, in that order.
std::string encodeHostItem(const HostItem& item);
// None unless the text is such an object with a host and an absolute path.
std::optional<HostItem> decodeHostItem(std::string_view json);
// One encoded item a line, no line feed after the last.
std::string encodeHostItemLines(const std::vector<HostItem>& items);
// The lines of `data` that decode, in order; the others are skipped.
std::vector<HostItem> decodeHostItemLines(std::string_view data);
// The absolute paths of a pasted text: its lines, split at every line break
// (LF, CR, CRLF, VT, FF, U+0085, U+2028, U+2029), trimmed of spaces and
// tabs, kept when they begin with "/".
std::vector<std::string> pastedPathsOf(std::string_view text);

class FilesPasteboard {
 public:
  virtual ~FilesPasteboard() = default;
  // Clears the clipboard and writes `items` of host `host` as above.
  virtual void copyHostItems(const std::vector<FileItem>& items, const std::string& host) = 0;
  // The host items this process wrote, while they are still on the clipboard.
  virtual std::vector<HostItem> copiedHostItems() const = 0;
  // The clipboard's absolute paths (pastedPathsOf its text).
  virtual std::vector<std::string> pastedPaths() const = 0;
  // This computer's files on the clipboard, each uploaded from where it
  // lies; none on a files pane's own copy.
  virtual std::vector<StagedFile> pastedLocalFiles() const = 0;

  // The app's clipboard: an in-process one until start-up installs the desktop's.
  static std::shared_ptr<FilesPasteboard> shared();
  static void setShared(std::shared_ptr<FilesPasteboard> pasteboard);
};

// A clipboard inside this process: the app's until start-up replaces it,
// and the tests'. `putText` and `putFiles` stand for another program's copy.
class MemoryPasteboard : public FilesPasteboard {
 public:
  void copyHostItems(const std::vector<FileItem>& items, const std::string& host) override;
  std::vector<HostItem> copiedHostItems() const override { return items_; }
  std::vector<std::string> pastedPaths() const override { return pastedPathsOf(text_); }
  std::vector<StagedFile> pastedLocalFiles() const override;

  void putText(std::string text);
  void putFiles(std::vector<std::string> paths);

 private:
  void clear();
  std::vector<HostItem> items_;
  bool marked_ = false;
  std::vector<std::string> files_;
  std::string text_;
};

// One StagedFile per local path, named by its last component, used where it lies.
std::vector<StagedFile> filesInPlace(const std::vector<std::string>& paths);

}  // namespace norvo::filebrowser
