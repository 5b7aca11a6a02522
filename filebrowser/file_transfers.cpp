/*
 * Sends staged files to a terminal's host and pastes their remote paths when the whole batch is
 * over. uploadStaged prepares one shared batch before it starts any transfer; each end handler
 * then calls finishStagedUpload, which fills its own slot and counts down. Whichever transfer ends
 * last sends the paste, so they may end in any order.
 */
#include "filebrowser/file_transfers.h"

#include <optional>
#include <variant>

#include "terminalkit/terminal_drop.h"

namespace norvo::filebrowser {

using session::FileTransfer;

namespace {

// What the completions of one batch share.
struct UploadBatch {
  std::vector<std::optional<std::string>> results;  // remote paths, by position
  std::size_t unfinished = 0;
};

void finishStagedUpload(const FileTransfer& transfer, const StagedFile& file, std::size_t position,
                        const std::shared_ptr<UploadBatch>& batch, const std::weak_ptr<session::TerminalSession>& weak,
                        std::uint64_t terminalID) {
  if (const auto* done = std::get_if<FileTransfer::Done>(&transfer.state())) batch->results[position] = done->remotePath;
  removeStagedCopy(file);
  // Failed uploads count down too and leave their slot empty: if the second of three fails, the
  // paste holds the first and third paths.
  if (--batch->unfinished > 0) return;
  std::vector<std::string> arrived;
  for (const auto& path : batch->results) {
    if (path) arrived.push_back(*path);
  }
  auto session = weak.lock();
  // The handlers hold the session weakly, so it may be gone by now.
  if (arrived.empty() || !session) return;
  cv1::AppToCore m;
  m.mutable_input()->set_terminal_id(terminalID);
  m.mutable_input()->set_paste(terminalkit::TerminalDrop::escapedPaths(arrived));
  session->send(m);
}

}  // namespace

void uploadStaged(const std::vector<StagedFile>& files, const std::shared_ptr<session::TerminalHandle>& handle,
                  session::TerminalSession& session) {
  if (files.empty() || !handle) return;
  auto batch = std::make_shared<UploadBatch>();
  batch->results.resize(files.size());
  // The full count is set before the first transfer starts; counting up in the loop could let an
  // early end reach 0 and paste too soon.
  batch->unfinished = files.size();
  const std::weak_ptr<session::TerminalSession> weak = session.weak_from_this();
  const std::uint64_t terminalID = handle->id();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const StagedFile& file = files[i];
    auto transfer = std::make_shared<FileTransfer>(session.takeTransferID(), file.name, true);
    // `file` is captured by copy, as the caller's list need not outlive this call.
    session.trackTransfer(transfer, handle, [file, i, batch, weak, terminalID](FileTransfer& ended) {
      finishStagedUpload(ended, file, i, batch, weak, terminalID);
    });
    cv1::AppToCore m;
    auto* upload = m.mutable_upload();
    upload->set_transfer_id(transfer->id());
    upload->set_terminal_id(terminalID);
    upload->set_local_path(file.url);
    upload->set_name(file.name);
    session.send(m);
  }
}

std::function<void(FileTransfer&)> whenDone(std::function<void(const std::string&)> action, std::string localPath) {
  return [action = std::move(action), localPath = std::move(localPath)](FileTransfer& transfer) {
    if (std::holds_alternative<FileTransfer::Done>(transfer.state()) && action) action(localPath);
  };
}

}  // namespace norvo::filebrowser
