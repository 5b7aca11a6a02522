// FilesPanes: a window's two files panes, the two-pane switch and the pane
// that has the focus.
//
// The two model objects are made once, with the window, and never replaced:
// closing the left pane of two trades them between `left` and `right`, so
// the survivor always stands on the left, and resets the closed one. While
// one pane is shown the focus is always on the left (`focusedRight` false).
//
// The focus follows the user in two panes: a click in a pane, a change of a
// pane's folder, and a selection becoming non-empty move it to that pane; a
// selection that empties moves nothing.
//
// Observed field by field; a write of the value held tells no one. Main
// thread only.
#pragma once

#include <memory>

#include "filebrowser/field.h"
#include "filebrowser/files_model.h"

namespace norvo::filebrowser {

// The side of one pane of two.
enum class FileSide { kLeft, kRight };

class FilesPanes {
 public:
  // Two empty models on the app's session and queue.
  static std::shared_ptr<FilesPanes> make(const std::shared_ptr<session::TerminalSession>& session,
                                          std::shared_ptr<platform::MainQueue> queue = platform::mainQueue(),
                                          std::shared_ptr<FileHistory> history = FileHistory::shared());
  FilesPanes(std::shared_ptr<FilesModel> left, std::shared_ptr<FilesModel> right);
  FilesPanes(const FilesPanes&) = delete;
  FilesPanes& operator=(const FilesPanes&) = delete;

  Field<std::shared_ptr<FilesModel>> left;   // the only pane while not split
  Field<std::shared_ptr<FilesModel>> right;
  Field<bool> split;         // every write is followed by the focus check
  Field<bool> focusedRight;  // never true while `split` is false

  // The focused pane: `right` when split and focused there, else `left`.
  const std::shared_ptr<FilesModel>& active() const;
  // The side `model` stands on now, or none for a model of another window.
  std::optional<FileSide> sideOf(const FilesModel& model) const;

  // Closes one pane of two; nothing while one pane is shown. The closed
  // pane's model is reset to no host; the other carries on, on the left.
  void close(FileSide side);
  // From the pane on `from`: the other pane takes the focus and its list
  // is asked to take the keyboard.
  void switchSide(FileSide from);
  // A click in the pane on `side`; moves the focus only in two panes.
  void clicked(FileSide side) { focus(side); }

 private:
  void focus(FileSide side);
  void watchFocus(const std::shared_ptr<FilesModel>& model);

  std::vector<base::Observable::Subscription> watches_;
};

}  // namespace norvo::filebrowser
