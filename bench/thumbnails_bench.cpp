// Thumbnails of a folder of 200 photos (4000 × 3000 JPEG) on a loopback
// host through the core's MakeThumbnail, asked as a pane asks (a few at a
// time) so that the core's three slots work side by side, beside running
// vipsthumbnail on the same files directly, one after another, as the floor;
// and a pane's disk cache hit: a picture stored under its key found, read and
// decoded.
#include <filesystem>
#include <fstream>
#include <map>

#include "app/files/qt_thumbnail_images.h"
#include "base/testing/scoped_env.h"
#include "bench/core_on_host.h"
#include "bench/support.h"
#include "filebrowser/file_thumbnails.h"
#include "platform/main_queue.h"

namespace norvo::bench {
namespace {

using core::v1::AppToCore;
using core::v1::CoreToApp;

constexpr int kPhotos = 200;
constexpr int kRounds = 2;

class ThumbApp {
 public:
  void send(const AppToCore& m) { link_.send(m); }
  bool waitReady() { return link_.waitReady(); }
  // Asks for the paths as a pane does, at most kThumbnailRequests at a time,
  // and waits for every answer. All at once, the last of 200 would wait for a
  // slot past the core's deadline, which no pane ever makes it do.
  void thumbnails(const core::v1::Destination& d, const std::vector<std::string>& paths) {
    const std::uint64_t first = next_ + 1;
    for (const auto& path : paths) {
      if (!link_.waitFor(std::chrono::minutes(10),
                         [&] { return next_ - answered_ < std::uint64_t(filebrowser::kThumbnailRequests); }))
        die("answers missing");
      AppToCore m;
      auto* t = m.mutable_make_thumbnail();
      t->set_request_id(++next_);
      *t->mutable_destination() = d;
      t->set_path(path);
      t->set_pixels(filebrowser::kThumbnailPixels);
      send(m);
    }
    if (!link_.waitFor(std::chrono::minutes(10), [&] { return answered_ >= next_; })) die("answers missing");
    for (std::uint64_t id = first; id <= next_; ++id)
      if (!errors_[id].empty()) die("thumbnail: " + errors_[id]);
  }

 private:
  std::map<std::uint64_t, std::string> errors_;
  std::uint64_t answered_ = 0;
  std::uint64_t next_ = 0;
  CoreLink link_{[this](CoreToApp& m) {
    if (!m.has_thumbnail()) return;
    if (m.thumbnail().whole_file() || m.thumbnail().data().empty()) errors_[m.thumbnail().request_id()] = "no picture";
    else errors_[m.thumbnail().request_id()] = m.thumbnail().error();
    ++answered_;
  }};
};

}  // namespace
}  // namespace norvo::bench

int main() {
  using namespace norvo;
  using namespace norvo::bench;
  namespace fs = std::filesystem;
  sshc::testing::TestHost host("Subsystem sftp /usr/lib/openssh/sftp-server\n");
  if (!host.running()) die("sshd did not start");
  const std::string here = makeTempDir("thumbnails-bench");
  const std::string photos = host.home() + "/photos";
  fs::create_directories(photos);
  run({"convert", "-size", "4000x3000", "plasma:red-blue", "-quality", "90", photos + "/photo-0.jpg"});
  std::vector<std::string> paths;
  for (int i = 0; i < kPhotos; ++i) {
    const std::string path = photos + "/photo-" + std::to_string(i) + ".jpg";
    if (i > 0) fs::copy_file(photos + "/photo-0.jpg", path);
    paths.push_back(path);
  }
  run({"chown", "-R", "4242:4242", photos});

  ThumbApp app;
  app.send(startFor(host, here));
  if (!app.waitReady()) die("the core is not ready");
  const core::v1::Destination d = destinationOf(host);
  app.thumbnails(d, {paths[0]});  // the connection and its Host opened
  Figures ours = timeRounds(kRounds, [&] { app.thumbnails(d, paths); });
  const std::string out = here + "/floor.jpg[Q=80]";
  Figures floor = timeRounds(kRounds, [&] {
    for (const auto& path : paths) run({"vipsthumbnail", path, "--size", "256x256", "-o", out});
  });

  // A disk cache hit in a fresh pane's cache: the key, the file, the decode.
  base::testing::ScopedEnv cacheHome("XDG_CACHE_HOME", here + "/cache");
  filebrowser::FileThumbnails::setPlatformImages(std::make_shared<app_files::QtThumbnailImages>());
  auto queue = std::make_shared<platform::ManualMainQueue>();
  filebrowser::FileItem item;
  item.path = paths[0];
  item.name = "photo-0.jpg";
  item.size = 1234;
  std::ifstream made(here + "/floor.jpg", std::ios::binary);
  filebrowser::FileThumbnails::store(std::string(std::istreambuf_iterator<char>(made), {}),
                                     filebrowser::FileThumbnails::key(item, d));
  Figures hit = timeRounds(50, [&] {
    filebrowser::FileThumbnails cache(nullptr, queue);
    cache.setDestination(d);
    (void)cache.image(item);
    queue->runPending();
    if (!cache.image(item)) die("the stored picture was not found");
  });

  std::printf("Thumbnails, %d photos of 4000x3000 at %u pixels\n", kPhotos, filebrowser::kThumbnailPixels);
  peerLine(26, 22, "core, three slots", ours, "vipsthumbnail, serial", floor, ours.median() <= 1.5 * floor.median());
  std::printf("%-26s norvo %8.2f ms   (goal: under 5 ms)  %s\n", "disk cache hit", hit.median() / 1000,
              verdict(hit.median() < 5000));
  run({"rm", "-rf", here});
  return 0;
}
