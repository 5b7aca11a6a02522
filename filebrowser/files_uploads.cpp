// A files pane's uploads and downloads: each a core transfer on the pane's
// list until it ends; a failed one stays there until the user dismisses it.
#include <algorithm>
#include <variant>

#include "base/byte_names.h"
#include "filebrowser/files_model.h"
#include "filebrowser/staging_folder.h"

namespace norvo::filebrowser {

using session::FileTransfer;

// The folder is fixed once at the start. Files of one call therefore go to the same place, and the
// end of each upload is compared with it, even if the user has moved on meanwhile.
void FilesModel::upload(const std::vector<StagedFile>& files, std::optional<std::string> into) {
  if (!destination()) return;
  const std::string folder = into.value_or(path());
  if (folder.empty()) return;
  const std::weak_ptr<FilesModel> weak = weak_from_this();
  // A copy of the pane's list, extended in the loop and set once at the end, so observers hear one
  // change however many files there are.
  auto list = transfers();
  for (const StagedFile& file : files) {
    auto transfer = std::make_shared<FileTransfer>(session_->takeTransferID(), file.name, true);
    // The session holds the transfer until it ends; the handler only names it.
    session_->trackTransfer(transfer, nullptr, [shown = std::weak_ptr(transfer), file, weak, folder](FileTransfer&) {
      if (auto ended = shown.lock()) uploadEnded(ended, file, weak, folder);
    });
    // The request is sent only after the transfer is tracked, so that an answer finds its transfer
    // already known to the session.
    cv1::AppToCore m;
    auto* upload = m.mutable_upload();
    upload->set_transfer_id(transfer->id());
    upload->set_local_path(file.url);
    upload->set_name(file.name);
    *upload->mutable_destination() = *destination();
    upload->set_directory(folder);
    session_->send(m);
    list.push_back(std::move(transfer));
  }
  transfers.set(std::move(list));
}

void FilesModel::uploadEnded(const std::shared_ptr<FileTransfer>& transfer, const StagedFile& file,
                             const std::weak_ptr<FilesModel>& weak, const std::string& folder) {
  // Comes before the check of the model, so the staged copy is removed even when the pane is gone,
  // and after a failure as well as a success.
  removeStagedCopy(file);
  auto model = weak.lock();
  if (!model) return;
  model->forgetTransfer(transfer);
  // Only a finished upload into the folder still shown needs a new listing. If the pane went from
  // "/a" to "/b" during an upload to "/a", nothing is reloaded.
  if (std::holds_alternative<FileTransfer::Done>(transfer->state()) && model->path() == folder) model->reload();
}

// The completion gets the local path, or nothing on failure. It may run inside this call, when
// there is no host, the file is on this device or no local file can be made.
void FilesModel::download(const FileItem& item, DownloadCompletion completion) {
  if (!destination()) return completion(std::nullopt);
  // On this device the file is at hand: at its path as bytes.
  if (destination()->this_device()) return completion(base::unescapeBytes(item.path));
  const auto folder = newStagingSubfolder("Downloads");
  if (!folder) return completion(std::nullopt);
  const auto local = createInside(*folder, item.name);
  if (!local) return completion(std::nullopt);
  const std::weak_ptr<FilesModel> weak = weak_from_this();
  // The handler is written before the transfer exists, so it shares this holder, which is filled
  // once the session returns the transfer. The inner pointer is weak, so the handler does not keep
  // its own transfer alive.
  auto shown = std::make_shared<std::weak_ptr<FileTransfer>>();
  auto transfer = session_->download(
      item.path, *destination(), *local, [weak, shown, completion, local = *local](FileTransfer& ended) {
        if (auto model = weak.lock()) model->forgetTransfer(shown->lock());
        // Worked out apart from the model, so the caller gets its answer even after the pane has
        // closed.
        const bool done = std::holds_alternative<FileTransfer::Done>(ended.state());
        completion(done ? std::optional<std::string>(local) : std::nullopt);
      });
  *shown = transfer;
  auto list = transfers();
  list.push_back(std::move(transfer));
  transfers.set(std::move(list));
}

// Called when a transfer ends. A null one is ignored and a failed one stays listed; removeTransfer
// has no such check and takes it off whatever its state.
void FilesModel::forgetTransfer(const std::shared_ptr<FileTransfer>& transfer) {
  if (!transfer || std::holds_alternative<FileTransfer::Failed>(transfer->state())) return;
  removeTransfer(transfer);
}

void FilesModel::removeTransfer(const std::shared_ptr<FileTransfer>& transfer) {
  auto list = transfers();
  // Matches the very same transfer object, not an equal one. If it is not on the list, nothing is
  // set and no observer is called.
  if (std::erase(list, transfer) > 0) transfers.set(std::move(list));
}

}  // namespace norvo::filebrowser
