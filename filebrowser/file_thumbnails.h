// FileThumbnails: a files pane's cache of thumbnail pictures.
//
// Views ask for an item's picture while drawing; the cache answers at once
// with what it has and otherwise queues the item. Serving the queue (newest
// first, so what was drawn last comes first) looks in the disk cache, then
// asks the core to make the picture on the item's host, at most
// kThumbnailRequests at a time. Pictures stay in memory for the pane's life
// and on disk for good, one file per key in stagingFolder("Thumbnails"); the
// key changes whenever the file's size or time does. A key that gave no
// picture is never asked again while the pane lives.
//
// The pictures themselves and the decoding of a whole file go through
// ThumbnailImages, which the app fills with Qt's image and PDF readers.
// Main thread only; `images` is the one observed field.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "filebrowser/field.h"
#include "filebrowser/file_item.h"
#include "norvo/core/v1/core.pb.h"
#include "platform/main_queue.h"
#include "session/terminal_session.h"

namespace norvo::filebrowser {

// The size asked for: the longer side of every picture.
inline constexpr std::uint32_t kThumbnailPixels = 256;
// Requests one cache has out at once.
inline constexpr int kThumbnailRequests = 4;

// A decoded picture; the app's holds a QImage.
class ThumbnailPicture {
 public:
  virtual ~ThumbnailPicture() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
};
using Picture = std::shared_ptr<const ThumbnailPicture>;

// What the cache needs of the platform's images.
class ThumbnailImages {
 public:
  virtual ~ThumbnailImages() = default;
  // The first image of `bytes`; null when they hold none.
  virtual Picture decode(std::string_view bytes) = 0;
  // A JPEG (quality 80) of the first image of a whole image file of content
  // type `type`, made from the full image, upright, its longer side at most
  // `pixels`; nothing when the data cannot be read.
  virtual std::optional<std::string> scaledImage(std::string_view bytes, std::string_view type,
                                                 std::uint32_t pixels) = 0;
  // A JPEG of the first page of a PDF document drawn on white, its longer
  // side `pixels`; nothing for data that is no PDF or a page without size.
  virtual std::optional<std::string> pdfPage(std::string_view bytes, std::uint32_t pixels) = 0;
};

class FileThumbnails {
 public:
  FileThumbnails(std::shared_ptr<session::TerminalSession> session, std::shared_ptr<platform::MainQueue> queue);
  FileThumbnails(const FileThumbnails&) = delete;
  FileThumbnails& operator=(const FileThumbnails&) = delete;

  // The app's image layer, shared by every cache: none until start-up sets
  // it, and without it no picture can be decoded.
  static std::shared_ptr<ThumbnailImages> platformImages();
  static void setPlatformImages(std::shared_ptr<ThumbnailImages> images);

  // The pictures made so far, by key.
  Field<std::map<std::string, Picture>> images{{}, Announce::kEveryWrite};

  // The host whose thumbnails are made and kept; none while no host is shown.
  const std::optional<core::v1::Destination>& destination() const { return destination_; }
  void setDestination(std::optional<core::v1::Destination> destination) { destination_ = std::move(destination); }

  // The item's picture, or null; an item without one is queued and served
  // after the caller returns.
  Picture image(const FileItem& item);
  // Drops the queue; requests already sent still fill `images`.
  void forgetWaiting();
  // Serves the queue: the disk cache first, then requests to the core.
  void request();
  // The end of one request for `item` under `key`.
  void receive(const core::v1::Thumbnail& reply, const FileItem& item, const std::string& key);

  // The SHA-256, in lower-case hex, of the destination's key, its jump
  // route, the item's path, size and whole seconds, one a line.
  static std::string key(const FileItem& item, const core::v1::Destination& destination);
  // A JPEG of at most kThumbnailPixels made here from a whole file.
  static std::optional<std::string> localThumbnail(std::string_view bytes, std::string_view type);
  // Writes a picture into the disk cache; failures are ignored.
  static void store(std::string_view jpeg, const std::string& key);
  // The disk cache's folder.
  static std::string diskFolder();

  const std::set<std::string>& none() const { return none_; }
  const std::vector<std::pair<std::string, FileItem>>& waiting() const { return waiting_; }
  const std::set<std::string>& asked() const { return asked_; }
  int running() const { return running_; }

 private:
  void put(const std::string& key, Picture picture);
  // Adds the key to `none` and serves the queue on.
  void giveUp(const std::string& key);

  std::shared_ptr<session::TerminalSession> session_;
  std::shared_ptr<platform::MainQueue> queue_;
  std::optional<core::v1::Destination> destination_;
  std::set<std::string> none_;
  std::vector<std::pair<std::string, FileItem>> waiting_;  // newest last
  std::set<std::string> asked_;
  int running_ = 0;
  // Completions and scheduled work hold this weakly: the cache may go first.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace norvo::filebrowser
