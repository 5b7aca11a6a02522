// Uploads and downloads: each runs in a task of its own under the app's
// transfer id, reports its progress at most every 250 ms and ends with
// exactly one final Transfer. CancelTransfer stops one.
#include <fcntl.h>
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
  const std::string& path() const { return path_; }

 private:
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
    const std::string folder = message.directory().empty() ? host.downloads() : host.expand(message.directory());
    auto stored = host.upload(ctx, folder, message.name(), *file,
                              [&](std::int64_t n) { progress(n, size); });
    lease.release();
    return stored;
  });
}

void Core::onDownload(const core::v1::Download& message) {
  transfer(message.transfer_id(), [this, message](const base::Context& ctx, const auto& progress)
                                      -> base::Result<std::string> {
    NORVO_ASSIGN_OR_RETURN(auto lease, filesOn(ctx, message.destination(), message.terminal_id(), true));
    LocalPart part;
    if (auto made = part.make(message.local_path()); !made) {
      lease.release();
      return std::unexpected(made.error());
    }
    auto copied = lease.host->download(ctx, lease.host->expand(message.remote_path()), part, progress);
    lease.release();
    auto closed = part.close();
    base::Status result = !copied ? copied : closed;
    if (result && ::rename(part.path().c_str(), message.local_path().c_str()) != 0)
      result = base::failErrno("renaming " + base::quote(part.path()), errno);
    if (!result) {
      ::unlink(part.path().c_str());
      return std::unexpected(result.error());
    }
    // A download names no host path.
    return std::string();
  });
}

void Core::onCancelTransfer(const core::v1::CancelTransfer& message) {
  cancelRequest(transfers_, message.transfer_id());
}

}  // namespace norvo::bus
