#include "filebrowser/files_panes.h"

#include <utility>

namespace norvo::filebrowser {

std::shared_ptr<FilesPanes> FilesPanes::make(const std::shared_ptr<session::TerminalSession>& session,
                                             std::shared_ptr<platform::MainQueue> queue,
                                             std::shared_ptr<FileHistory> history) {
  return std::make_shared<FilesPanes>(FilesModel::make(session, queue, history),
                                      FilesModel::make(session, queue, history));
}

FilesPanes::FilesPanes(std::shared_ptr<FilesModel> l, std::shared_ptr<FilesModel> r)
    : left(std::move(l)), right(std::move(r)) {
  // The check runs before split's observers hear of the write, so none of
  // them ever sees the focus on a pane that is not shown.
  split.onWrite([this](bool shown) {
    if (!shown) focusedRight.set(false);
  });
  watchFocus(left());
  watchFocus(right());
}

const std::shared_ptr<FilesModel>& FilesPanes::active() const {
  return split() && focusedRight() ? right() : left();
}

std::optional<FileSide> FilesPanes::sideOf(const FilesModel& model) const {
  if (left().get() == &model) return FileSide::kLeft;
  if (right().get() == &model) return FileSide::kRight;
  return std::nullopt;
}

void FilesPanes::close(FileSide side) {
  if (!split()) return;
  if (side == FileSide::kLeft) {
    auto closed = left();
    left.set(right());
    right.set(std::move(closed));
  }
  // One pane first, so the reset's cleared folder moves no focus.
  split.set(false);
  right()->leaveHost();
}

void FilesPanes::switchSide(FileSide from) {
  const FileSide to = from == FileSide::kLeft ? FileSide::kRight : FileSide::kLeft;
  focusedRight.set(to == FileSide::kRight);
  const auto& other = to == FileSide::kRight ? right() : left();
  other->keyboardRequest.set(other->keyboardRequest() + 1);
}

void FilesPanes::focus(FileSide side) {
  if (split()) focusedRight.set(side == FileSide::kRight);
}

// The models are watched for the window's life; which side a change moves
// the focus to is read at the change, since closing a pane trades sides.
void FilesPanes::watchFocus(const std::shared_ptr<FilesModel>& model) {
  FilesModel* m = model.get();
  watches_.push_back(m->path.subscribe([this, m] {
    if (auto side = sideOf(*m)) focus(*side);
  }));
  watches_.push_back(m->selection.subscribe([this, m] {
    if (m->selection().empty()) return;
    if (auto side = sideOf(*m)) focus(*side);
  }));
}

}  // namespace norvo::filebrowser
