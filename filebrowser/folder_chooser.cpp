/*
 * Lets the user walk through a host's folders to pick where a question's items go. Each load asks
 * the model for one folder, and the answer fills the path, folders and problem that the rest
 * reads. Confirming hands the items and the current path to the model, then calls `done`.
 */
#include "filebrowser/folder_chooser.h"

#include "filebrowser/path_names.h"

namespace norvo::filebrowser {

// The chooser has to be owned by a shared_ptr, because load takes a weak pointer to it for the
// answer.
std::shared_ptr<FolderChooser> FolderChooser::make(std::shared_ptr<FilesModel> model, PlaceQuestion question,
                                                   std::function<void()> done) {
  return std::shared_ptr<FolderChooser>(new FolderChooser(std::move(model), std::move(question), std::move(done)));
}

FolderChooser::FolderChooser(std::shared_ptr<FilesModel> model, PlaceQuestion question, std::function<void()> done)
    : model_(std::move(model)), question_(std::move(question)), done_(std::move(done)) {}

void FolderChooser::load(const std::string& folder) {
  // Only the latest request counts: after asking for "/a" and then "/b", a late answer for "/a" is
  // dropped.
  const std::uint64_t token = ++asked_;
  std::weak_ptr<FolderChooser> weak = weak_from_this();
  model_->listForChooser(folder, [weak, token](const std::string& answered, const std::vector<FileItem>& found,
                                               std::optional<std::string> error) {
    auto self = weak.lock();
    if (!self || token != self->asked_) return;
    // Takes the path from the answer, not the one asked for. Until it arrives, the chooser keeps
    // showing the previous folder.
    self->path.set(answered);
    self->folders.set(found);
    self->problem.set(std::move(error));
  });
}

std::string FolderChooser::title() const {
  const std::string last = lastComponentOf(path());
  return last.empty() || last == "/" ? std::string("/") : last;
}

std::optional<std::string> FolderChooser::enclosingFolder() const {
  if (path().empty() || path() == "/") return std::nullopt;
  const std::string up = containingFolder(path());
  // An empty parent is taken as the root, so going up from any other folder always leads
  // somewhere.
  return up.empty() ? std::string("/") : up;
}

// Keeps the user from walking into one of the items being placed, and so from choosing a target
// inside it.
bool FolderChooser::canEnter(const FileItem& folder) const {
  for (const FileItem& item : question_.items)
    if (item.path == folder.path) return false;
  return true;
}

void FolderChooser::confirm() {
  if (!canConfirm()) return;
  model_->moveItems(question_.items, path(), question_.move);
  done_();
}

}  // namespace norvo::filebrowser
