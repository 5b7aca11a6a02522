// The session's requests for the file browser, the text viewer and the port
// forwards: folder listings, places, file operations, searches, thumbnails,
// item information, reads and saves of viewed text, stopping file
// operations, name clashes, downloads and the stopping of transfers, and the
// starting and stopping of forwards.
#include <filesystem>

#include "session/terminal_session.h"

namespace norvo::session {
namespace {

// One identifier into a message of the kind that `field` makes.
template <class Message>
cv1::AppToCore withIdentifier(Message* (cv1::AppToCore::*field)(), void (Message::*set)(std::uint64_t),
                              std::uint64_t id) {
  cv1::AppToCore m;
  ((m.*field)()->*set)(id);
  return m;
}

std::string lastComponent(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::string name = std::filesystem::path(trimmed).filename().string();
  return name.empty() ? trimmed : name;
}

}  // namespace

std::uint64_t TerminalSession::listFolder(const cv1::Destination& destination, const std::string& path,
                                         std::int64_t stamp, ReplyTable<cv1::Folder>::Completion completion) {
  return request(listings, std::move(completion), [&](cv1::AppToCore& m, std::uint64_t id) {
    auto* list = m.mutable_list_folder();
    list->set_request_id(id);
    *list->mutable_destination() = destination;
    list->set_path(path);
    list->set_unless_modified(stamp);
  });
}

std::uint64_t TerminalSession::fileOp(cv1::FileOp op, FileOpCompletions completions) {
  const std::uint64_t id = takeRequestID();
  fileOps[id] = std::move(completions);
  op.set_request_id(id);
  cv1::AppToCore m;
  *m.mutable_file_op() = std::move(op);
  if (coreRunning()) {
    send(m);
    return id;
  }
  // Answered through the queue, never inside the caller's own call.
  answerNotRunning([this, id] { fileOpDone(failedReply<cv1::FileOpDone>(id, kCoreNotRunning)); });
  return id;
}

std::uint64_t TerminalSession::searchFiles(const cv1::Destination& destination, const std::string& path,
                                          const std::string& query, bool hidden,
                                          ReplyTable<cv1::Found>::Completion completion) {
  return request(searches, std::move(completion), [&](cv1::AppToCore& m, std::uint64_t id) {
    auto* search = m.mutable_search_files();
    search->set_request_id(id);
    *search->mutable_destination() = destination;
    search->set_path(path);
    search->set_query(query);
    search->set_hidden(hidden);
  });
}

std::uint64_t TerminalSession::makeThumbnail(const cv1::Destination& destination, const std::string& path,
                                            std::uint32_t pixels, ReplyTable<cv1::Thumbnail>::Completion completion) {
  return request(thumbnailRequests, std::move(completion), [&](cv1::AppToCore& m, std::uint64_t id) {
    auto* thumbnail = m.mutable_make_thumbnail();
    thumbnail->set_request_id(id);
    *thumbnail->mutable_destination() = destination;
    thumbnail->set_path(path);
    thumbnail->set_pixels(pixels);
  });
}

void TerminalSession::listPlaces(const cv1::Destination& destination, ReplyTable<cv1::Places>::Completion completion) {
  request(placeRequests, std::move(completion), [&](cv1::AppToCore& m, std::uint64_t id) {
    m.mutable_list_places()->set_request_id(id);
    *m.mutable_list_places()->mutable_destination() = destination;
  });
}

std::uint64_t TerminalSession::readFile(const cv1::Destination& destination, const std::string& path,
                                        std::int64_t offset, std::int64_t limit,
                                        ReplyTable<cv1::FileText>::Completion completion) {
  return request(fileTexts, std::move(completion), [&](cv1::AppToCore& m, std::uint64_t id) {
    auto* read = m.mutable_read_file();
    read->set_request_id(id);
    *read->mutable_destination() = destination;
    read->set_path(path);
    read->set_offset(offset);
    read->set_limit(limit);
  });
}

std::uint64_t TerminalSession::writeFile(cv1::WriteFile write, ReplyTable<cv1::FileWritten>::Completion completion) {
  return request(fileWrites, std::move(completion), [&](cv1::AppToCore& m, std::uint64_t id) {
    write.set_request_id(id);
    *m.mutable_write_file() = std::move(write);
  });
}

std::uint64_t TerminalSession::getInfo(const std::string& path, const cv1::Destination& destination,
                                       ReplyTable<cv1::Info>::Completion completion) {
  return request(infoRequests, std::move(completion), [&](cv1::AppToCore& m, std::uint64_t id) {
    auto* info = m.mutable_get_info();
    info->set_request_id(id);
    *info->mutable_destination() = destination;
    info->set_path(path);
  });
}

void TerminalSession::cancelFileOp(std::uint64_t requestID) {
  send(withIdentifier(&cv1::AppToCore::mutable_cancel_file_op, &cv1::CancelFileOp::set_request_id, requestID));
}

void TerminalSession::startForward(std::uint64_t forwardID, const cv1::Destination& destination,
                                   std::uint32_t remotePort, std::uint32_t localPort) {
  cv1::AppToCore m;
  auto* start = m.mutable_start_forward();
  start->set_forward_id(forwardID);
  *start->mutable_destination() = destination;
  start->set_remote_port(remotePort);
  start->set_local_port(localPort);
  send(m);
}

void TerminalSession::stopForward(std::uint64_t forwardID) {
  send(withIdentifier(&cv1::AppToCore::mutable_stop_forward, &cv1::StopForward::set_forward_id, forwardID));
}

void TerminalSession::cancelTransfer(const FileTransfer& transfer) {
  send(withIdentifier(&cv1::AppToCore::mutable_cancel_transfer, &cv1::CancelTransfer::set_transfer_id, transfer.id()));
}

void TerminalSession::answerNameTaken(std::uint64_t requestID, cv1::AnswerNameTaken::Choice choice, bool forAll) {
  cv1::AppToCore m;
  auto* answer = m.mutable_answer_name_taken();
  answer->set_request_id(requestID);
  answer->set_choice(choice);
  answer->set_for_all(forAll);
  send(m);
}

std::shared_ptr<FileTransfer> TerminalSession::download(const std::string& remotePath,
                                                        const cv1::Destination& destination,
                                                        const std::string& localPath,
                                                        std::function<void(FileTransfer&)> ended) {
  const std::uint64_t id = takeTransferID();
  auto transfer = std::make_shared<FileTransfer>(id, lastComponent(remotePath), false);
  transfers[id] = {transfer, {}, std::move(ended)};
  cv1::AppToCore m;
  auto* fetch = m.mutable_download();
  fetch->set_transfer_id(id);
  fetch->set_remote_path(remotePath);
  fetch->set_local_path(localPath);
  *fetch->mutable_destination() = destination;
  send(m);
  return transfer;
}

std::shared_ptr<FileTransfer> TerminalSession::downloadFromTerminal(const std::string& remotePath,
                                                                    const std::shared_ptr<TerminalHandle>& handle,
                                                                    const std::string& localPath,
                                                                    std::function<void(FileTransfer&)> ended) {
  const std::uint64_t id = takeTransferID();
  auto transfer = std::make_shared<FileTransfer>(id, lastComponent(remotePath), false);
  trackTransfer(transfer, handle, std::move(ended));
  cv1::AppToCore m;
  auto* fetch = m.mutable_download();
  fetch->set_transfer_id(id);
  fetch->set_terminal_id(handle ? handle->id() : 0);
  fetch->set_remote_path(remotePath);
  fetch->set_local_path(localPath);
  send(m);
  return transfer;
}

}  // namespace norvo::session
