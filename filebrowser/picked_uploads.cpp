/*
 * Turns each picked path into a tracked transfer and one upload message, all aimed at the folder
 * shown when the call began. A transfer is tracked before its message is sent, so its end callback
 * is already in place.
 */
#include "filebrowser/picked_uploads.h"

#include <filesystem>

namespace norvo::filebrowser {

std::vector<std::shared_ptr<session::FileTransfer>> uploadPicked(FilesModel& model,
                                                                 const std::vector<std::string>& localPaths) {
  std::vector<std::shared_ptr<session::FileTransfer>> started;
  if (!model.destination() || model.path().empty()) return started;
  session::TerminalSession& session = *model.session();
  const std::string folder = model.path();
  // The callback must not keep the model alive; once the model is gone it does nothing.
  std::weak_ptr<FilesModel> weak = model.weak_from_this();
  for (const auto& local : localPaths) {
    const std::string name = std::filesystem::path(local).filename().string();
    // A path with a trailing slash, such as "/tmp/a/", has an empty filename and is skipped.
    if (name.empty()) continue;
    auto transfer = std::make_shared<session::FileTransfer>(session.takeTransferID(), name, true);
    session.trackTransfer(transfer, nullptr, [weak, folder](session::FileTransfer&) {
      auto m = weak.lock();
      if (m && m->path() == folder) m->reload();
    });
    cv1::AppToCore message;
    auto* upload = message.mutable_upload();
    upload->set_transfer_id(transfer->id());
    upload->set_local_path(local);
    upload->set_name(name);
    upload->set_directory(folder);
    *upload->mutable_destination() = *model.destination();
    session.send(message);
    started.push_back(std::move(transfer));
  }
  return started;
}

}  // namespace norvo::filebrowser
