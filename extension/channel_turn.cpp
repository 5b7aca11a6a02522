/*
 * Passes the push channel between app and service with two file locks, which both sides take in
 * the same order: app lock, then channel lock. AppTurn::take writes to the app lock file, which
 * wakes the inotify watch set by ServiceTurn::open. The service then calls appWants, which decides
 * by trying the lock, not by the event.
 */
#include "extension/channel_turn.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace norvo::extension {
namespace {

std::string appLock(const std::string& folder) { return folder + "/push-app.lock"; }
std::string channelLock(const std::string& folder) { return folder + "/push-channel.lock"; }

}  // namespace

base::Result<std::string> turnFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return base::fail("push channel: XDG_RUNTIME_DIR is not set");
  const std::string folder = std::string(runtime) + "/norvo";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return base::failErrno("push channel: " + folder, errno);
  return folder;
}

base::Result<AppTurn> AppTurn::take(const std::string& folder) {
  platform::FileLock app(appLock(folder));
  if (!app.held()) return base::failErrno("push channel: " + appLock(folder), errno);
  // The write is what wakes the service; the pid is for people.
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Emptied first, because a shorter pid would leave the old one's tail: "99" written over "12345"
  // would read as "99" and then "45".
  if (::ftruncate(app.fd(), 0) != 0 || ::pwrite(app.fd(), pid.data(), pid.size(), 0) < 0)
    return base::failErrno("push channel: " + appLock(folder), errno);
  platform::FileLock channel(channelLock(folder));
  if (!channel.held()) return base::failErrno("push channel: " + channelLock(folder), errno);
  return AppTurn(std::move(app), std::move(channel));
}

base::Result<ServiceTurn> ServiceTurn::open(const std::string& folder) {
  // Made before the first look, so that no app's start falls between the look and the watch.
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return base::failErrno("push channel: inotify", errno);
  platform::FileLock touch = platform::FileLock::tryTake(appLock(folder), platform::FileLock::Mode::kShared);  // makes the file
  (void)touch;
  if (::inotify_add_watch(fd, appLock(folder).c_str(), IN_MODIFY) < 0) {
    // close may overwrite errno, so the watch's error is saved first.
    const int err = errno;
    ::close(fd);
    return base::failErrno("push channel: " + appLock(folder), err);
  }
  return ServiceTurn(folder, fd);
}

ServiceTurn::ServiceTurn(ServiceTurn&& other) noexcept
    : folder_(std::move(other.folder_)), inotify_(other.inotify_), channel_(std::move(other.channel_)) {
  // Keeps the moved-from object's destructor from closing the descriptor that this one now owns.
  other.inotify_ = -1;
}

ServiceTurn::~ServiceTurn() {
  if (inotify_ >= 0) ::close(inotify_);
}

// Call it with the channel let go: the first lock blocks while an app runs, and that app may
// itself be waiting for the channel.
void ServiceTurn::waitForTurn() {
  for (;;) {
    { platform::FileLock noApp(appLock(folder_), platform::FileLock::Mode::kShared); }
    channel_ = platform::FileLock(channelLock(folder_));
    // An app that started between the two locks is seen here.
    if (!appWants()) return;
    channel_.release();
  }
}

bool ServiceTurn::appWants() {
  char events[4096];
  // Empties the non-blocking descriptor so that wakeFd() goes quiet. Draining before the lock test
  // means that a later write makes it readable again.
  while (::read(inotify_, events, sizeof events) > 0) {
  }
  return !platform::FileLock::tryTake(appLock(folder_), platform::FileLock::Mode::kShared).held();
}

}  // namespace norvo::extension
