// FileInfoModel: what the Get Info sheet shows of one item, and the
// permissions the user edits there.
//
// Making the model asks the core for the item's information once; a file
// answers at once, a folder first with its own facts and then with its size
// and item count as the core counts them, until a last reply that says done.
// The permissions are taken from the first reply only, so the user's edits
// are never overwritten while a folder is still counted.
//
// Main thread only; the reply handler holds the model weakly.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "filebrowser/field.h"
#include "filebrowser/file_item.h"
#include "hosts/uuid.h"
#include "session/terminal_session.h"

namespace norvo::filebrowser {

class FileInfoModel : public std::enable_shared_from_this<FileInfoModel> {
 public:
  // Asks for the information of `item` on `destination`; with no destination
  // (the pane shows no host) nothing is asked.
  static std::shared_ptr<FileInfoModel> make(FileItem item, std::shared_ptr<session::TerminalSession> session,
                                             const std::optional<cv1::Destination>& destination);
  FileInfoModel(const FileInfoModel&) = delete;
  FileInfoModel& operator=(const FileInfoModel&) = delete;

  const hosts::Uuid id = hosts::Uuid::random();
  const FileItem item;

  Field<std::string> owner;
  Field<std::string> group;
  Field<std::optional<Seconds>> changed;   // when the item's status last changed
  Field<std::optional<std::int64_t>> size;  // bytes; none before the first reply
  Field<std::optional<std::int64_t>> count;  // items inside, for a folder only
  Field<bool> counting;                     // the core still counts the folder
  Field<std::optional<std::string>> problem;  // the error of a reply; never cleared
  Field<std::uint32_t> mode;     // shown and edited by the sheet
  Field<std::uint32_t> applied;  // what the item has on the host, as far as known

  // The request while it may still answer.
  const std::optional<std::uint64_t>& request() const { return request_; }
  // Stops the request; the sheet's Done button and its closing call it.
  void stopCounting();

 private:
  FileInfoModel(FileItem item, std::shared_ptr<session::TerminalSession> session);
  static void replyArrived(const std::weak_ptr<FileInfoModel>& weak, const cv1::Info& reply);
  bool countsItems() const { return item.folder && !item.link; }

  std::shared_ptr<session::TerminalSession> session_;
  std::optional<std::uint64_t> request_;
  bool read_ = false;  // the permissions were taken from a reply
};

}  // namespace norvo::filebrowser
