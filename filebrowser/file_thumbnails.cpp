/*
 * Gives an item's picture from memory at once, or returns null and queues the item. A posted
 * request() later takes the waiting items, tries the copy on disk first and asks the session for
 * the rest, at most kThumbnailRequests at a time. Each reply ends in put() or giveUp() and then
 * calls request() again, which keeps the queue moving. A picture that arrives is found by the next
 * image() call.
 */
#include "filebrowser/file_thumbnails.h"

#include <openssl/sha.h>

#include <fmt/format.h>

#include "base/hex.h"
#include "base/private_file.h"
#include "connect/destination_text.h"
#include "filebrowser/staging_folder.h"

namespace norvo::filebrowser {
namespace {

std::shared_ptr<ThumbnailImages>& sharedThumbnailImages() {
  // One holder for the whole process, null until setPlatformImages() is called, so users of it
  // check for null.
  static std::shared_ptr<ThumbnailImages> images;
  return images;
}

bool isPdfType(std::string_view type) { return type == "application/pdf"; }

// Images, PDF documents and movies have pictures.
bool hasPictureType(std::string_view type) {
  return type.starts_with("image/") || type.starts_with("video/") || isPdfType(type);
}

}  // namespace

FileThumbnails::FileThumbnails(std::shared_ptr<session::TerminalSession> session,
                               std::shared_ptr<platform::MainQueue> queue)
    : session_(std::move(session)), queue_(std::move(queue)) {}

std::shared_ptr<ThumbnailImages> FileThumbnails::platformImages() { return sharedThumbnailImages(); }

void FileThumbnails::setPlatformImages(std::shared_ptr<ThumbnailImages> images) {
  sharedThumbnailImages() = std::move(images);
}

std::string FileThumbnails::diskFolder() { return stagingFolder("Thumbnails"); }

// Size and modification time are part of the text, so a changed file gets a new key and its old
// picture is no longer found. The hex digest also serves as the file name on disk.
std::string FileThumbnails::key(const FileItem& item, const core::v1::Destination& destination) {
  const std::string text = fmt::format("{}\n{}\n{}\n{}\n{}", connect::destinationKey(destination), destination.jump(),
                                       item.path, item.size, item.modified.time_since_epoch().count());
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return base::hexOf(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

Picture FileThumbnails::image(const FileItem& item) {
  if (item.folder || item.broken) return nullptr;
  if (!hasPictureType(item.contentType())) return nullptr;
  if (!destination_) return nullptr;
  const std::string k = key(item, *destination_);
  if (auto it = images().find(k); it != images().end()) return it->second;
  if (asked_.contains(k) || none_.contains(k)) return nullptr;
  asked_.insert(k);
  waiting_.emplace_back(k, item);
  // The task may run after this object is gone; the weak pointer to alive_ then fails to lock and
  // `this` is not touched.
  queue_->post([this, alive = std::weak_ptr<int>(alive_)] {
    if (alive.lock()) request();
  });
  return nullptr;
}

void FileThumbnails::forgetWaiting() {
  // Frees the keys so that a later image() call can queue these items again; requests already
  // running are left alone.
  for (const auto& [k, item] : waiting_) asked_.erase(k);
  waiting_.clear();
}

void FileThumbnails::request() {
  const auto images = platformImages();
  while (running_ < kThumbnailRequests) {
    if (!destination_ || waiting_.empty()) return;
    // The newest item goes first: of a, b and c queued in that order, c is taken.
    auto [k, item] = std::move(waiting_.back());
    waiting_.pop_back();
    // A copy on disk uses no request slot. One that does not decode falls through to the session.
    if (auto stored = base::readFile(diskFolder() + "/" + k)) {
      if (Picture picture = images ? images->decode(*stored) : nullptr) {
        put(k, std::move(picture));
        continue;
      }
    }
    ++running_;
    session_->makeThumbnail(*destination_, item.path, kThumbnailPixels,
                            [this, alive = std::weak_ptr<int>(alive_), item, k](const core::v1::Thumbnail& reply) {
                              if (alive.lock()) receive(reply, item, k);
                            });
  }
}

void FileThumbnails::receive(const core::v1::Thumbnail& reply, const FileItem& item, const std::string& k) {
  // Done before any return, because giveUp() calls request(), which needs the freed slot.
  --running_;
  if (!reply.error().empty()) return giveUp(k);
  std::string jpeg = reply.data();
  if (reply.whole_file()) {
    auto made = localThumbnail(reply.data(), item.contentType());
    if (!made) return giveUp(k);
    jpeg = std::move(*made);
  }
  const auto images = platformImages();
  Picture picture = images ? images->decode(jpeg) : nullptr;
  if (!picture) return giveUp(k);
  put(k, std::move(picture));
  // Stored only after it decoded, and after put(), so a failed write does not lose the picture in
  // memory.
  store(jpeg, k);
  request();
}

std::optional<std::string> FileThumbnails::localThumbnail(std::string_view bytes, std::string_view type) {
  const auto images = platformImages();
  if (!images) return std::nullopt;
  if (isPdfType(type)) return images->pdfPage(bytes, kThumbnailPixels);
  return images->scaledImage(bytes, type, kThumbnailPixels);
}

void FileThumbnails::store(std::string_view jpeg, const std::string& k) {
  const std::string folder = diskFolder();
  if (!base::makePrivateFolders(folder)) return;
  (void)base::writePrivateFile(folder + "/" + k, jpeg);
}

void FileThumbnails::put(const std::string& k, Picture picture) {
  auto all = images();
  all[k] = std::move(picture);
  images.set(std::move(all));
}

void FileThumbnails::giveUp(const std::string& k) {
  none_.insert(k);
  request();
}

}  // namespace norvo::filebrowser
