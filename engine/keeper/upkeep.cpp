// What keeps a keeper findable for as long as it lives: its preview, its
// sockets and description made again when something removed them (a
// listing that judged it dead, a cleaner of old files, a person), and an
// hourly touch so that such cleaners leave its files alone.
//
// The main loop does all three, each on its own schedule; SIGUSR1 asks it
// for a reachability check at once. A preview is planned only once the
// screen changed, so a keeper whose shell is quiet wakes for the
// reachability check alone.
#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/private_file.h"
#include "engine/keeper/detail/keeper_impl.h"
#include "engine/keeper/folder.h"
#include "engine/keeper/listener.h"
#include "engine/keeper/preview.h"

namespace norvo::keeper::detail {
namespace {

bool missing(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void Keeper::markDrawn() {
  if (drawn_) return;  // a preview is planned already
  drawn_ = true;
  previewDue_ = true;
  wake_.signal();
}

void Keeper::trimSoon() {
  trimDue_ = true;
  wake_.signal();
}

base::Clock::time_point Keeper::upkeep() {
  using base::Clock;
  constexpr auto kNoPreview = Clock::time_point::max();
  const auto now = Clock::now();
  if (nextTouch_ == Clock::time_point{}) {
    nextTouch_ = now;  // the first touch is at start
    nextReach_ = now + kReachableEvery;
  }
  if (previewDue_.exchange(false) && nextPreview_ == kNoPreview) nextPreview_ = now + kPreviewEvery;
  if (now >= nextTouch_) {
    refreshTimes();
    nextTouch_ = now + kRefreshEvery;
  }
  if (std::exchange(reachNow_, false) || now >= nextReach_) {
    stayReachable();
    nextReach_ = now + kReachableEvery;
  }
  if (now >= nextPreview_) {
    bool agentStarted;
    {
      std::lock_guard lock(out_);
      agentStarted = writePreviews();
    }
    nextPreview_ = kNoPreview;
    // The pane-info task rests while nobody looks; an agent at work needs it.
    if (agentStarted && info_) info_->checkNow();
  }
  // A client's queues, buffers and replay went back to the heap when it
  // left; the heap gives them to the system once clients stop coming and going.
  if (trimDue_.exchange(false)) nextTrim_ = now + kQuietBeforeTrim;
  if (now >= nextTrim_) {
    ::malloc_trim(0);
    nextTrim_ = Clock::time_point::max();
  }
  return std::min({nextTouch_, nextReach_, nextPreview_, nextTrim_});
}

void Keeper::refreshTimes() {
  const std::string folder = folderOf(cfg_.socket);
  for (const std::string& path : {cfg_.socket, joinPath(cfg_.socket), descriptionPath(cfg_.socket), folder,
                                  folderOf(folder)}) {
    ::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
  }
}

void Keeper::stayReachable() {
  std::vector<std::string> paths;
  {
    std::lock_guard lock(lnMu_);
    for (const auto& e : endpoints_) paths.push_back(e.path);
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // The next check tries again.
    if (missing(paths[i]) && !relisten(i)) return;
  }
  std::lock_guard lock(out_);
  if (missing(descriptionPath(cfg_.socket))) describe();
}

base::Status Keeper::relisten(std::size_t index) {
  std::string path;
  {
    std::lock_guard lock(lnMu_);
    path = endpoints_[index].path;
  }
  const std::string folder = folderOf(path);
  NORVO_TRY(base::makePrivateFolders(folder));
  NORVO_TRY(ensurePrivateDir(folder));
  NORVO_ASSIGN_OR_RETURN(UniqueFd ln, listenUnix(path));
  UniqueFd old;
  {
    std::lock_guard lock(lnMu_);
    if (finishing_) {
      // Finishing has removed the sockets for good; this one goes too.
      ::unlink(path.c_str());
      return {};
    }
    old = std::exchange(endpoints_[index].ln, std::move(ln));
  }
  // The main loop, which runs this, is the only one that accepts: it leaves
  // the old listener here (closed on return) and accepts on the new one.
  loop_.unwatch(old.get());
  return watchListener(index);
}

bool Keeper::writePreviews() {
  if (!drawn_) return false;
  drawn_ = false;
  std::vector<std::string> lines = lastLines(screen_, kPreviewLines);
  const bool fullScreen = screen_.altScreen();
  term::Status status = screen_.status();
  if (lines == preview_ && fullScreen == fullScreen_ && screen_.title() == title_ && sameStatus(status, status_))
    return false;
  const bool agentStarted = active(status) && !active(status_);
  preview_ = std::move(lines);
  fullScreen_ = fullScreen;
  title_ = screen_.title();
  status_ = std::move(status);
  describe();
  return agentStarted;
}

}  // namespace norvo::keeper::detail
