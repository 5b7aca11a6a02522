// Undo and redo from a pane: a step of the app's history is replayed as one
// request after another on the step's own host, each planned from what is
// left, until nothing is left or a request fails or is stopped. The step
// goes back to the history with what was done written into it.
#include <algorithm>

#include "filebrowser/files_model.h"
#include "kit/text.h"

namespace norvo::filebrowser {

bool FilesModel::canUndo() const { return !running() && !history_->busy() && !history_->undoSteps().empty(); }

bool FilesModel::canRedo() const { return !running() && !history_->busy() && !history_->redoSteps().empty(); }

void FilesModel::undo() {
  if (!canUndo()) return;
  FileStep step = history_->undoSteps().back();
  history_->busy.set(true);
  replay(std::move(step), true);
}

void FilesModel::redo() {
  if (!canRedo()) return;
  FileStep step = history_->redoSteps().back();
  history_->busy.set(true);
  replay(std::move(step), false);
}

void FilesModel::replay(FileStep step, bool undo) {
  const std::string what = (undo ? "Undo " : "Redo ") + step.title;
  const auto next = undo ? step.nextUndo() : step.nextRedo();
  if (!next) return finishReplay(step, undo, (undo ? "Undid " : "Redid ") + step.title + ".", false);
  cv1::FileOp op;
  *op.mutable_destination() = step.destination;
  op.set_kind(next->kind);
  for (const auto& p : next->paths) op.add_paths(p);
  for (const auto& p : next->exact) op.add_exact(p);
  op.set_conflict(cv1::FileOp::CONFLICT_KEEP_BOTH);
  op.set_mode(next->mode);
  session::TerminalSession::FileOpCompletions completions{
      [weak = weak_from_this(), history = history_, step, part = *next, undo, what](const cv1::FileOpDone& done) {
        replayPartDone(done, weak, history, step, part, undo, what);
      },
      [](const cv1::NameTaken&) {}, [](const cv1::FileOpProgress&) {}};
  const std::uint64_t id = session_->fileOp(std::move(op), std::move(completions));
  running.set(std::pair{id, what});
  reportStep.set(std::nullopt);
  report.set("");
}

// The history is held strongly: when the pane that replays went away, the
// step still takes what its last request did and the history is freed, or
// no pane could start a file operation until the app quits.
void FilesModel::replayPartDone(const cv1::FileOpDone& done, const std::weak_ptr<FilesModel>& weak,
                                const std::shared_ptr<FileHistory>& history, FileStep step, const FileStep::Op& op,
                                bool undo, const std::string& what) {
  const bool failed = !done.error().empty() || done.cancelled();
  step.markDone(op, undo, {done.changes().begin(), done.changes().end()}, failed);
  auto self = weak.lock();
  if (!self) {
    if (undo) history->finishUndo(step);
    else history->finishRedo(step);
    history->busy.set(false);
    return;
  }
  if (!failed) return self->replay(std::move(step), undo);
  std::string lowered = what;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::string reason = done.cancelled() ? std::string("it was stopped") : kit::clauseCased(done.error());
  self->finishReplay(step, undo, "Could not " + lowered + ": " + reason + ". It can be tried again.", true);
}

void FilesModel::finishReplay(const FileStep& step, bool undo, const std::string& text, bool isError) {
  if (undo) history_->finishUndo(step);
  else history_->finishRedo(step);
  history_->busy.set(false);
  running.set(std::nullopt);
  reportStep.set(std::nullopt);
  report.set(text);
  reportIsError.set(isError);
  reload();
  refreshPlaces();
}

}  // namespace norvo::filebrowser
