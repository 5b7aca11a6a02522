// File requests: listing, operations, transfers, search, places, thumbnails
// and text files, on this device and on hosts. Listing, finding the paths a
// terminal names, file operations, transfers, Get Info, search, places and
// text files are served; the other kinds answer that they are not available
// in this build yet.
#include "core/bus/asker.h"
#include "core/bus/core.h"
#include "core/bus/file_hosts.h"

namespace norvo::bus {

using core::v1::AppToCore;

void registerFileHandlers(HandlerTable& table) {
  table.on(AppToCore::kUpload, Runs::kDispatcher, &AppToCore::upload, &Core::onUpload);
  table.on(AppToCore::kDownload, Runs::kDispatcher, &AppToCore::download, &Core::onDownload);
  table.on(AppToCore::kCancelTransfer, Runs::kDispatcher, &AppToCore::cancel_transfer, &Core::onCancelTransfer);
  table.on(AppToCore::kFindRemotePaths, Runs::kTask, &AppToCore::find_remote_paths, &Core::onFindRemotePaths);
  table.on(AppToCore::kListFolder, Runs::kTask, &AppToCore::list_folder, &Core::onListFolder);
  table.on(AppToCore::kFileOp, Runs::kDispatcher, &AppToCore::file_op, &Core::onFileOp);
  table.on(AppToCore::kCancelFileOp, Runs::kDispatcher, &AppToCore::cancel_file_op, &Core::onCancelFileOp);
  table.on(AppToCore::kAnswerNameTaken, Runs::kDispatcher, &AppToCore::answer_name_taken, &Core::onAnswerNameTaken);
  table.on(AppToCore::kGetInfo, Runs::kDispatcher, &AppToCore::get_info, &Core::onGetInfo);
  table.on(AppToCore::kSearchFiles, Runs::kDispatcher, &AppToCore::search_files, &Core::onSearchFiles);
  table.on(AppToCore::kListPlaces, Runs::kTask, &AppToCore::list_places, &Core::onListPlaces);
  table.on(AppToCore::kMakeThumbnail, Runs::kTask, &AppToCore::make_thumbnail, &Core::onMakeThumbnail);
  table.on(AppToCore::kReadFile, Runs::kTask, &AppToCore::read_file, &Core::onReadFile);
  table.on(AppToCore::kWriteFile, Runs::kTask, &AppToCore::write_file, &Core::onWriteFile);
}

core::v1::FileEntry entryMessage(const files::Entry& e) {
  core::v1::FileEntry m;
  m.set_name(e.name);
  m.set_folder(e.folder);
  m.set_link(e.link);
  m.set_link_target(e.linkTarget);
  m.set_broken(e.broken);
  m.set_size(e.size);
  m.set_modified(e.modified);
  m.set_mode(e.mode);
  m.set_dir(e.dir);
  m.set_trashed_from(e.trashedFrom);
  m.set_trashed_at(e.trashedAt);
  return m;
}

void Core::onListFolder(const core::v1::ListFolder& message) {
  core::v1::CoreToApp out;
  auto* reply = out.mutable_folder();
  reply->set_request_id(message.request_id());
  // A listing cannot be cancelled: it runs under the core's own context.
  auto lease = filesOn(ctx_, message.destination(), 0, true);
  if (!lease) {
    reply->set_error(openFailureText(lease.error()));
    reply->set_unreached(true);
    return send(out);
  }
  reply->set_home(lease->host->home());
  auto listed = lease->host->list(message.path(), message.unless_modified());
  lease->release();
  if (!listed) {
    reply->set_error(listed.error().text());
    return send(out);
  }
  reply->set_path(listed->path);
  reply->set_modified(listed->modified);
  reply->set_unchanged(listed->unchanged);
  reply->set_trash(listed->trash);
  reply->mutable_entries()->Reserve(static_cast<int>(listed->entries.size()));
  for (const auto& entry : listed->entries) *reply->add_entries() = entryMessage(entry);
  send(out);
}

void Core::onFindRemotePaths(const core::v1::FindRemotePaths& message) {
  core::v1::CoreToApp out;
  auto* reply = out.mutable_remote_paths();
  reply->set_request_id(message.request_id());
  for (int i = 0; i < message.paths_size(); ++i) reply->add_paths("");
  // Only a connection that is already there serves: scanning a terminal's
  // output must never dial a host. Without one every path stays empty.
  auto lease = filesOn(ctx_, core::v1::Destination(), message.terminal_id(), false);
  if (lease) {
    const std::vector<std::string> asked(message.paths().begin(), message.paths().end());
    auto found = lease->host->resolve(message.directory(), asked);
    lease->release();
    for (std::size_t i = 0; i < found.size(); ++i) reply->set_paths(static_cast<int>(i), std::move(found[i]));
  }
  send(out);
}

}  // namespace norvo::bus
