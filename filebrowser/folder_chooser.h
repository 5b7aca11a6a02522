// FolderChooser: the state of the sheet in which the user picks the folder
// of the pane's host that items are copied or moved to.
//
// The chooser browses one level at a time through the pane's model, which
// lists only folders, hidden ones left out. Only the answer to the latest
// listing is taken: a late answer for a folder the user already left is
// dropped, so the confirmation always targets the folder shown. Main thread
// only; the listing's completion holds the chooser weakly.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filebrowser/field.h"
#include "filebrowser/file_pane_menus.h"
#include "filebrowser/files_model.h"

namespace norvo::filebrowser {

class FolderChooser : public std::enable_shared_from_this<FolderChooser> {
 public:
  // `done` closes the sheet.
  static std::shared_ptr<FolderChooser> make(std::shared_ptr<FilesModel> model, PlaceQuestion question,
                                             std::function<void()> done);
  FolderChooser(const FolderChooser&) = delete;
  FolderChooser& operator=(const FolderChooser&) = delete;

  const PlaceQuestion& question() const { return question_; }

  Field<std::string> path;  // the folder shown; empty until the first answer
  Field<std::vector<FileItem>> folders;
  Field<std::optional<std::string>> problem;

  // Lists `folder`; its answer replaces the three fields together, unless a
  // newer listing was asked meanwhile.
  void load(const std::string& folder);
  // The first listing: the folder the pane shows.
  void start() { load(model_->path()); }
  // The last component of `path`, "/" when that is empty.
  std::string title() const;
  // The folder above `path`; none while `path` is empty or "/".
  std::optional<std::string> enclosingFolder() const;
  // A folder that is one of the items cannot be entered.
  bool canEnter(const FileItem& folder) const;
  bool canConfirm() const { return !path().empty(); }
  // "Move Here" or "Copy Here".
  std::string confirmTitle() const { return question_.move ? "Move Here" : "Copy Here"; }
  // Hands the items, the folder shown and the choice to the model, then closes.
  void confirm();
  void cancel() { done_(); }

 private:
  FolderChooser(std::shared_ptr<FilesModel> model, PlaceQuestion question, std::function<void()> done);

  std::shared_ptr<FilesModel> model_;
  PlaceQuestion question_;
  std::function<void()> done_;
  std::uint64_t asked_ = 0;  // the latest listing's token
};

}  // namespace norvo::filebrowser
