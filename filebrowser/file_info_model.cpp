/*
 * Fills the fields of the Get Info sheet from the core's replies to one request. make() sends the
 * request, replyArrived() copies each reply into the fields until one says done, and
 * stopCounting() ends it early.
 */
#include "filebrowser/file_info_model.h"

namespace norvo::filebrowser {

// Both modes read the member `item`, not the moved-from parameter, so `item` must stay declared
// before them.
FileInfoModel::FileInfoModel(FileItem shown, std::shared_ptr<session::TerminalSession> session)
    : item(std::move(shown)), mode(item.mode), applied(item.mode), session_(std::move(session)) {
  counting.set(countsItems());
}

std::shared_ptr<FileInfoModel> FileInfoModel::make(FileItem item, std::shared_ptr<session::TerminalSession> session,
                                                   const std::optional<cv1::Destination>& destination) {
  std::shared_ptr<FileInfoModel> model(new FileInfoModel(std::move(item), std::move(session)));
  if (!destination) {
    model->counting.set(false);
    return model;
  }
  std::weak_ptr<FileInfoModel> weak = model;
  model->request_ = model->session_->getInfo(model->item.path, *destination,
                                             [weak](const cv1::Info& reply) { replyArrived(weak, reply); });
  return model;
}

void FileInfoModel::replyArrived(const std::weak_ptr<FileInfoModel>& weak, const cv1::Info& reply) {
  auto self = weak.lock();
  if (!self) return;
  // An empty owner or group, or a zero time, leaves the earlier value in place; size and count are
  // replaced by every reply.
  if (!reply.owner().empty()) self->owner.set(reply.owner());
  if (!reply.group().empty()) self->group.set(reply.group());
  if (reply.changed() != 0) self->changed.set(Seconds(std::chrono::seconds(reply.changed())));
  if (reply.has_entry() && !self->read_) {
    self->read_ = true;
    self->mode.set(reply.entry().mode());
    self->applied.set(reply.entry().mode());
  }
  self->size.set(reply.size());
  self->count.set(self->countsItems() ? std::optional<std::int64_t>(reply.items()) : std::nullopt);
  if (reply.done()) {
    self->counting.set(false);
    // With the id gone, a later stopCounting() has nothing to cancel.
    self->request_.reset();
  }
  if (!reply.error().empty()) self->problem.set(reply.error());
}

void FileInfoModel::stopCounting() {
  // May be called repeatedly: the id is dropped after the first cancel.
  if (request_) session_->cancelFileOp(*request_);
  request_.reset();
  counting.set(false);
}

}  // namespace norvo::filebrowser
