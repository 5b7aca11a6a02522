// MakeThumbnail: a picture of one item, made on the item's host. At most
// kThumbnailSlots requests hold a host at once across the whole core; each
// request, its wait for a slot included, ends at its deadline, and a tool
// still running then is stopped.
#include <atomic>

#include "core/bus/asker.h"
#include "core/bus/core.h"
#include "core/files/thumbnails.h"

namespace norvo::bus {
namespace {

std::atomic<std::int64_t> thumbnailDeadlineMs{std::chrono::milliseconds(kThumbnailDeadline).count()};

}  // namespace

void setThumbnailDeadline(std::chrono::milliseconds deadline) { thumbnailDeadlineMs = deadline.count(); }

void Core::onMakeThumbnail(const core::v1::MakeThumbnail& message) {
  core::v1::CoreToApp out;
  auto* reply = out.mutable_thumbnail();
  reply->set_request_id(message.request_id());
  // A request that could never be served hears so before it waits or dials.
  if (auto asked = files::thumbnailAsk(message.path(), message.pixels()); !asked) {
    reply->set_error(asked.error().text());
    return send(out);
  }
  const auto deadline =
      base::Context::withTimeout(ctx_, std::chrono::milliseconds(thumbnailDeadlineMs.load()));
  // A slot that frees just as the deadline passes comes too late as well.
  const bool slot = thumbnailSlots_.push(true, deadline);
  if (!slot || deadline.done()) {
    if (slot) (void)thumbnailSlots_.tryPop();
    reply->set_error(kThumbnailTooSlow);
    deadline.cancel();
    return send(out);
  }
  auto lease = filesOn(deadline, message.destination(), 0, true);
  if (!lease) {
    reply->set_error(openFailureText(lease.error()));
  } else {
    auto made = files::makeThumbnail(deadline, *lease->host, message.path(), message.pixels());
    lease->release();
    if (made) {
      reply->set_data(std::move(made->data));
      reply->set_whole_file(made->wholeFile);
    } else {
      reply->set_error(made.error().text());
    }
  }
  (void)thumbnailSlots_.tryPop();
  send(out);
  deadline.cancel();
}

}  // namespace norvo::bus
