/*
 * Routes an open or a look to the model, the text viewer or the preview. open handles a single
 * folder itself and passes a single file to quickLook, which chooses by text kind.
 */
#include "filebrowser/files_item_looks.h"

namespace norvo::filebrowser {

namespace {

void downloadAndPreview(FilesModel& model, const FileItem& item, std::function<void(const std::string&)> preview) {
  model.download(item, [preview = std::move(preview)](std::optional<std::string> local) {
    // A download without a local file ends here silently.
    if (local && preview) preview(*local);
  });
}

}  // namespace

std::optional<FileItem> lookedAt(const std::vector<FileItem>& items) {
  for (const FileItem& item : items)
    if (!item.folder) return item;
  return std::nullopt;
}

void FilesItemLooks::open(const std::vector<FileItem>& items) const {
  if (items.size() != 1) return;
  if (items.front().folder) return setup_.model->go(items.front().path, true);
  quickLook(items);
}

void FilesItemLooks::quickLook(const std::vector<FileItem>& items) const {
  const auto item = lookedAt(items);
  if (!item) return;
  // Only the two ways through the text viewer need an open destination; notText goes to the
  // download either way.
  const bool hostOpen = setup_.model->destination().has_value();
  switch (setup_.textKind(*item)) {
    case FileTextKind::text:
      if (hostOpen) setup_.view(*item);
      return;
    case FileTextKind::undecided:
      if (hostOpen)
        setup_.viewIfText(*item, [weak = std::weak_ptr(setup_.model), preview = setup_.preview, file = *item] {
          // The read may end after the pane is gone, so the model is held weakly, and the item and
          // preview are copies.
          if (auto model = weak.lock()) downloadAndPreview(*model, file, preview);
        });
      return;
    case FileTextKind::notText:
      return fetchAndPreview(*item);
  }
}

void FilesItemLooks::fetchAndPreview(const FileItem& item) const {
  downloadAndPreview(*setup_.model, item, setup_.preview);
}

}  // namespace norvo::filebrowser
