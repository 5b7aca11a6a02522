// Uploads and downloads: each runs in a task of its own under the app's
// transfer id, reports its progress at most every 250 ms and ends with
// exactly one final Transfer. CancelTransfer stops one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/quote.h"
#include "core/bus/asker.h"
#include "core/bus/core.h"
#include "core/files/device_files.h"
#include "core/files/names.h"

namespace norvo::bus {
namespace {

using core::v1::CoreToApp;
using core::v1::Transfer;

constexpr auto kReportEvery = std::chrono::milliseconds(250);
constexpr const char* kIdTaken = "a transfer id is zero or in use";
constexpr const char* kPartSuffix = ".norvo-part";
// How many numbered forms a download's temporary name may take.
constexpr int kPartNames = 999;

// A file of this device made new for a download, readable by the user alone.
class LocalPart final : public files::Writer {
 public:
  explicit LocalPart(files::PartNotes notes) : notes_(std::move(notes)) {}
  ~LocalPart() override { (void)close(); }

  // Makes the first free one of `path` + ".norvo-part" and its numbered forms.
  base::Status make(const std::string& path) {
    const std::string folder = files::dirName(path);
    const std::string name = files::baseName(path) + kPartSuffix;
    for (int i = 1; i <= kPartNames; ++i) {
      const std::string candidate = files::joinPath(folder, files::numbered(name, i));
      fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd_ >= 0) {
        path_ = candidate;
        if (notes_.made) notes_.made(path_);
        return {};
      }
      if (errno != EEXIST) return base::failErrno("creating " + base::quote(candidate), errno);
    }
    return base::fail("no free name for " + name + " in " + folder);
  }
  base::Status write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return base::failErrno("writing " + base::quote(path_), errno);
      bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
  }
  base::Status close() {
    if (fd_ < 0) return {};
    if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR)
      return base::failErrno("closing " + base::quote(path_), errno);
    return {};
  }
  // Gives the part its final name, replacing what is there.
  base::Status settle(const std::string& path) {
    if (::rename(path_.c_str(), path.c_str()) != 0) return base::failErrno("renaming " + base::quote(path_), errno);
    if (notes_.gone) notes_.gone(path_);
    return {};
  }
  void remove() {
    if (::unlink(path_.c_str()) == 0 || errno == ENOENT) {
      if (notes_.gone) notes_.gone(path_);
    }
  }

 private:
  files::PartNotes notes_;
  int fd_ = -1;
  std::string path_;
};

}  // namespace

void Core::transfer(std::uint64_t id, TransferWork work) {
  auto [ctx, filed] = startRequest(transfers_, id);
  if (!filed) return sendLog(core::v1::Log::LEVEL_ERROR, kIdTaken);
  auto ended = [this, id](Transfer::State state, std::int64_t done, std::int64_t total, std::string path,
                          std::string error) {
    CoreToApp out;
    auto* t = out.mutable_transfer();
    t->set_transfer_id(id);
    t->set_state(state);
    t->set_done_bytes(done);
    t->set_total_bytes(total);
    t->set_remote_path(std::move(path));
    t->set_error(std::move(error));
    send(out);
    endRequest(transfers_, id);
  };
  auto started = startTask([this, id, ctx, work = std::move(work), ended] {
    std::int64_t done = 0, total = 0;
    std::optional<base::Clock::time_point> reported;
    auto progress = [&](std::int64_t d, std::int64_t t) {
      done = d;
      total = t;
      const auto now = base::Clock::now();
      if (reported && now - *reported < kReportEvery) return;
      reported = now;
      CoreToApp out;
      auto* running = out.mutable_transfer();
      running->set_transfer_id(id);
      running->set_state(Transfer::STATE_RUNNING);
      running->set_done_bytes(d);
      running->set_total_bytes(t);
      send(out);
    };
    auto result = work(ctx, progress);
    if (result) return ended(Transfer::STATE_DONE, done, total, std::move(*result), "");
    if (ctx.done() && !ctx_.done()) return ended(Transfer::STATE_CANCELLED, done, total, "", "");
    ended(Transfer::STATE_FAILED, done, total, "", openFailureText(result.error()));
  });
  if (!started) ended(Transfer::STATE_FAILED, 0, 0, "", started.error().text());
}

files::PartNotes Core::partNotes(const std::string& place, std::shared_ptr<std::set<std::string>> left) {
  return files::PartNotes{
      [this, place, left](const std::string& path) {
        left->insert(path);
        if (auto noted = parts_.made(place, path); !noted)
          sendLog(core::v1::Log::LEVEL_ERROR, "a transfer's part file could not be noted: " + noted.error().text());
      },
      [this, place, left](const std::string& path) {
        left->erase(path);
        parts_.gone(place, path);
      }};
}

// What a transfer leaves behind stays noted for later, no longer in the making.
static void leaveBehind(TransferParts& parts, const std::string& place, const std::set<std::string>& left) {
  for (const auto& path : left) parts.leftBehind(place, path);
}

void Core::removeLeftParts(files::Host& host, const std::string& place) {
  // An upload removes what is left before it makes its part, and reaching
  // the host starts a removal of its own beside it.
  std::shared_ptr<std::mutex> one;
  {
    std::lock_guard lock(partsRemovalMu_);
    auto& slot = partsRemoval_[place];
    if (!slot) slot = std::make_shared<std::mutex>();
    one = slot;
  }
  std::lock_guard removing(*one);
  for (const auto& path : parts_.leftOn(place)) {
    // A note names only a hidden part a transfer made; a file of another
    // kind there now is not the part, and stays.
    if (!path.ends_with(kPartSuffix)) continue;
    if (files::FileSystem* fs = host.fs()) {
      auto st = fs->lstat(path);
      if (st && !S_ISREG(st->mode)) {
        parts_.gone(place, path);
        continue;
      }
    }
    host.removePart(path, files::PartNotes{nullptr, [&](const std::string& p) { parts_.gone(place, p); }});
  }
}

void Core::removeLeftPartsLater(const std::shared_ptr<files::Host>& host, const std::string& place) {
  std::weak_ptr<Core> self = weak_from_this();
  (void)startTask([self, host, place] {
    if (auto core = self.lock()) core->removeLeftParts(*host, place);
  });
}

void Core::onUpload(const core::v1::Upload& message) {
  transfer(message.transfer_id(), [this, message](const base::Context& ctx, const auto& progress)
                                      -> base::Result<std::string> {
    files::DeviceFiles local;
    NORVO_ASSIGN_OR_RETURN(auto file, local.open(message.local_path()));
    const auto st = file->stat();
    const std::int64_t size = st ? st->size : 0;
    // The app learns the size before any connection is made.
    progress(0, size);
    NORVO_ASSIGN_OR_RETURN(auto lease, filesOn(ctx, message.destination(), message.terminal_id(), true));
    files::Host& host = *lease.host;
    // A part an earlier try left goes first, so this one can take its name.
    removeLeftParts(host, lease.place);
    const std::string folder = message.directory().empty() ? host.downloads() : host.expand(message.directory());
    auto left = std::make_shared<std::set<std::string>>();
    auto stored = host.upload(ctx, folder, message.name(), *file,
                              [&](std::int64_t n) { progress(n, size); }, partNotes(lease.place, left));
    leaveBehind(parts_, lease.place, *left);
    lease.release();
    return stored;
  });
}

void Core::onDownload(const core::v1::Download& message) {
  transfer(message.transfer_id(), [this, message](const base::Context& ctx, const auto& progress)
                                      -> base::Result<std::string> {
    NORVO_ASSIGN_OR_RETURN(auto lease, filesOn(ctx, message.destination(), message.terminal_id(), true));
    auto left = std::make_shared<std::set<std::string>>();
    if (auto here = device(startSettings())) removeLeftParts(**here, kThisDevicePlace);
    LocalPart part(partNotes(kThisDevicePlace, left));
    auto made = part.make(message.local_path());
    if (!made) {
      lease.release();
      return std::unexpected(made.error());
    }
    auto copied = lease.host->download(ctx, lease.host->expand(message.remote_path()), part, progress);
    lease.release();
    auto closed = part.close();
    base::Status result = !copied ? copied : closed;
    if (result) result = part.settle(message.local_path());
    if (!result) part.remove();
    leaveBehind(parts_, kThisDevicePlace, *left);
    if (!result) return std::unexpected(result.error());
    // A download names no host path.
    return std::string();
  });
}

void Core::onCancelTransfer(const core::v1::CancelTransfer& message) {
  cancelRequest(transfers_, message.transfer_id());
}

}  // namespace norvo::bus
