// Opening and looking at a files pane's items, as the list and the grid ask
// (double click, Return, Quick Look): which item, and which of the three
// ways it is shown. A folder is gone into; a file that is text by its name
// opens in the text viewer at once; one the name cannot decide is read
// first and shown in the viewer when the host finds text; anything else is
// fetched to this computer and shown in the in-app preview.
//
// The pane hands in what only views can do; the routing is here. Main
// thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filebrowser/file_text_kind.h"
#include "filebrowser/files_model.h"

namespace norvo::filebrowser {

// The item looked at: the first one that is not a folder.
std::optional<FileItem> lookedAt(const std::vector<FileItem>& items);

class FilesItemLooks {
 public:
  struct Setup {
    std::shared_ptr<FilesModel> model;
    std::function<FileTextKind(const FileItem&)> textKind;
    // Shows the text viewer over the item now.
    std::function<void(const FileItem&)> view;
    // Reads the item first: the viewer shows when it is text or the read
    // failed; `notText` is called when the host finds it is not text.
    std::function<void(const FileItem&, std::function<void()> notText)> viewIfText;
    // Shows a file of this computer in the preview.
    std::function<void(const std::string& localPath)> preview;
  };
  explicit FilesItemLooks(Setup setup) : setup_(std::move(setup)) {}

  // One folder is gone into, remembering the folder left; one file is
  // looked at; anything but exactly one item does nothing.
  void open(const std::vector<FileItem>& items) const;
  // Looks at the first item that is not a folder, if any.
  void quickLook(const std::vector<FileItem>& items) const;
  // Fetches the item (a file of this computer is its own) and previews it.
  void fetchAndPreview(const FileItem& item) const;

 private:
  Setup setup_;
};

}  // namespace norvo::filebrowser
