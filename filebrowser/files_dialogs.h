// The four questions a files pane asks in dialogs: what to do with a name
// already taken while items are copied or moved, whether to delete items for
// good, whether to empty the Trash, and what to call a new folder or an item
// being renamed. Each is built as a DialogContent from the question and the
// pane's model; building changes nothing, and each button calls one model
// operation. The closures hold the model weakly: a dialog answered after its
// pane went does nothing.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filebrowser/files_model.h"
#include "kit/dialog.h"

namespace norvo::filebrowser {

// How the app writes sizes and times; the views hand in their formatters so
// that every size in the app reads alike.
struct FileTexts {
  std::function<std::string(std::int64_t bytes)> byteCount;
  // The locale's abbreviated date and short time.
  std::function<std::string(Seconds time)> dateTime;
};

// "Folder", or the size; then " · " and the modification time.
std::string summaryLine(const FileItem& item, const FileTexts& texts);

// The name a new folder or a renamed item is to get.
struct NameQuestion {
  std::optional<FileItem> renaming;  // none for a new folder

  static NameQuestion newFolder() { return {}; }
  static NameQuestion rename(FileItem item) { return {std::move(item)}; }

  // Trims spaces and tabs (not line breaks) from both ends; makes the folder
  // or renames the item unless nothing is left. The name is otherwise passed
  // on as typed: the model reports what the operation answers.
  void apply(std::string_view text, FilesModel& model) const;
};

namespace dialogs {

inline constexpr std::string_view kUntitledFolder = "untitled folder";

// The name clash: Stop, Skip, Keep Both, Replace; "Apply to All" while more
// clashes of the operation are to come. Escape stops, never for all.
kit::DialogContent nameTaken(const NameTakenQuestion& question, const std::shared_ptr<FilesModel>& model,
                             const FileTexts& texts);
// Deleting `items` (at least one) at once, not to the Trash.
kit::DialogContent deleteForGood(const std::vector<FileItem>& items, const std::shared_ptr<FilesModel>& model);
kit::DialogContent emptyTrash(const std::shared_ptr<FilesModel>& model);
kit::DialogContent askName(const NameQuestion& question, const std::shared_ptr<FilesModel>& model);

}  // namespace dialogs

}  // namespace norvo::filebrowser
