#include "base/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/thread.h"

namespace norvo::base {
namespace {

Status writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failErrno("write", errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status writeAndSync(int fd, std::string_view data) {
  // The mode is set on the descriptor as well, because the user's umask or a
  // stale temporary file may have left it wider than 0600.
  if (::fchmod(fd, 0600) != 0) return failErrno("chmod", errno);
  NORVO_TRY(writeAll(fd, data));
  if (::fsync(fd) != 0) return failErrno("sync", errno);
  return {};
}

// One thread syncs what writers hand over. Descriptors of one file that
// wait together take one sync: it carries every write made before it.
class LaterSyncs {
 public:
  // Beyond this many waiting, a writer syncs itself: the device is slower
  // than the writes, and waiting for it is the only brake.
  static constexpr std::size_t kMostWaiting = 64;
  // The thread ends after this long with nothing to sync, and the next
  // hand-over starts another: received changes come in bursts.
  static constexpr std::chrono::seconds kIdle{2};
  // Woken by a first hand-over, the thread gathers what follows for this
  // long before it syncs: a device that receives or sends a burst of
  // changes writes its journals several times within a few milliseconds,
  // and one sync of each file then carries them all.
  static constexpr std::chrono::milliseconds kGather{5};
  // Gathering ends early once this many wait: a longer wait gains nothing.
  static constexpr std::size_t kGatherAtMost = kMostWaiting / 2;

  static LaterSyncs& shared() {
    // Never destroyed: a writer may hand over while the process exits, and
    // what is written is in the system's cache either way.
    static auto* syncs = new LaterSyncs;
    return *syncs;
  }

  // False when the caller must sync `fd` itself.
  bool handOver(int fd, const std::string& path, const SyncFailed& failed) {
    std::lock_guard lock(mu_);
    if (waiting_.size() >= kMostWaiting || !running()) return false;
    waiting_.push_back(Waiting{fd, path, failed});
    ++handed_;
    // The thread looks only at a first hand-over, or once gathering is
    // done; the others it finds when it syncs.
    if (waiting_.size() == 1 || waiting_.size() >= kGatherAtMost) changed_.notify_all();
    return true;
  }

  // Waits for every sync handed over so far, then for the thread to end,
  // so that the process has no thread of ours left.
  void waitAll() {
    std::unique_lock lock(mu_);
    const std::uint64_t target = handed_;
    changed_.wait(lock, [&] { return ended_ >= target; });
    ending_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !running_; });
    ending_ = false;
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Waiting {
    int fd;
    std::string path;
    SyncFailed failed;
  };

  // Called with mu_ held. A thread that ended returns without the lock
  // again, so joining it here cannot wait on us.
  bool running() {
    if (running_) return true;
    if (thread_.joinable()) thread_.join();
    auto started = Thread::start([this] { run(); });
    if (!started) return false;
    thread_ = std::move(*started);
    running_ = true;
    startedIn_ = ::getpid();
    // An idle thread ends on its own, and the next start joins it; at exit
    // nothing would, and what still waits to be synced would wait for the
    // system. A forked child has no thread to wait for.
    static const bool endsAtExit = std::atexit([] { shared().endAtExit(); }) == 0;
    (void)endsAtExit;
    return true;
  }

  void endAtExit() {
    {
      std::lock_guard lock(mu_);
      if (startedIn_ != ::getpid()) return;
    }
    waitAll();
  }

  void run() {
    nameThisThread("file-sync");
    std::unique_lock lock(mu_);
    for (;;) {
      changed_.wait_for(lock, kIdle, [&] { return !waiting_.empty() || ending_; });
      if (waiting_.empty()) {
        running_ = false;
        changed_.notify_all();
        return;
      }
      changed_.wait_for(lock, kGather, [&] { return ending_ || waiting_.size() >= kGatherAtMost; });
      std::vector<Waiting> batch;
      batch.swap(waiting_);
      lock.unlock();
      std::unordered_map<std::string, bool> synced;
      for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
        if (!synced.contains(it->path)) synced.emplace(it->path, ::fdatasync(it->fd) == 0);
      }
      for (Waiting& w : batch) {
        const bool closed = ::close(w.fd) == 0;
        if ((!synced.at(w.path) || !closed) && w.failed) w.failed->store(true);
      }
      lock.lock();
      ended_ += batch.size();
      changed_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Waiting> waiting_;
  std::uint64_t handed_ = 0, ended_ = 0;
  bool running_ = false;
  bool ending_ = false;  // waitAll asks the thread to end once idle
  pid_t startedIn_ = 0;  // the process that started the thread
  Thread thread_;
};

// Opens the existing `path` to append and writes `data`; the descriptor
// stays open for its sync.
Result<int> openAndAppend(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail("could not add to " + path, Error::fromErrno("open", errno));
  if (Status written = writeAll(fd, data); !written) {
    ::close(fd);
    return fail("could not add to " + path, written.error());
  }
  return fd;
}

// Syncs and closes what openAndAppend opened.
Status syncAndClose(const std::string& path, int fd) {
  // The data and the length that reaches it; the file's times can wait.
  Status written = ::fdatasync(fd) == 0 ? Status{} : failErrno("sync", errno);
  if (::close(fd) != 0 && written) written = failErrno("close", errno);
  if (!written) return fail("could not add to " + path, written.error());
  return {};
}

}  // namespace

Result<TemporarySibling> makeTemporarySibling(const std::string& path, unsigned mode) {
  std::string name = path + std::string(kTemporaryMark) + "XXXXXX";
  // mkostemp makes the name and the file in one exclusive step, 0600.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail("could not make a file beside " + path, Error::fromErrno("mkostemp", errno));
  if (mode != 0600 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(name.c_str());
    return fail("could not make a file beside " + path, Error::fromErrno("chmod", err));
  }
  return TemporarySibling{fd, std::move(name)};
}

bool isTemporaryOf(std::string_view name, std::string_view of) {
  if (!name.starts_with(of)) return false;
  const std::string_view rest = name.substr(of.size());
  if (rest == ".tmp") return true;
  return rest.size() == kTemporaryMark.size() + 6 && rest.starts_with(kTemporaryMark);
}

bool isTemporaryName(std::string_view name) {
  if (name.ends_with(".tmp")) return true;
  constexpr std::size_t tail = kTemporaryMark.size() + 6;
  return name.size() > tail && name.substr(name.size() - tail, kTemporaryMark.size()) == kTemporaryMark;
}

Result<std::string> writePrivateTemporary(const std::string& path, std::string_view data) {
  auto made = makeTemporarySibling(path);
  if (!made) return fail("could not write " + path, made.error());
  auto& [fd, tmp] = *made;
  Status written = writeAndSync(fd, data);
  if (::close(fd) != 0 && written) written = failErrno("close", errno);
  if (!written) {
    ::unlink(tmp.c_str());
    return fail("could not write " + path, written.error());
  }
  return std::move(tmp);
}

Status writePrivateFile(const std::string& path, std::string_view data) {
  NORVO_ASSIGN_OR_RETURN(std::string tmp, writePrivateTemporary(path, data));
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail("could not write " + path, Error::fromErrno("rename", err));
  }
  return {};
}

Status writePrivateFileInParts(const std::string& path, const std::function<Status(const PutPart& put)>& fill) {
  auto made = makeTemporarySibling(path);
  if (!made) return fail("could not write " + path, made.error());
  auto& [fd, tmp] = *made;
  Status written = ::fchmod(fd, 0600) == 0 ? Status{} : failErrno("chmod", errno);
  if (written) written = fill([fd = fd](std::string_view part) { return writeAll(fd, part); });
  if (written && ::fsync(fd) != 0) written = failErrno("sync", errno);
  if (::close(fd) != 0 && written) written = failErrno("close", errno);
  if (written && ::rename(tmp.c_str(), path.c_str()) != 0) written = failErrno("rename", errno);
  if (!written) {
    ::unlink(tmp.c_str());
    return fail("could not write " + path, written.error());
  }
  return {};
}

Status appendPrivateFile(const std::string& path, std::string_view data) {
  NORVO_ASSIGN_OR_RETURN(int fd, openAndAppend(path, data));
  return syncAndClose(path, fd);
}

Status appendPrivateFileSyncedLater(const std::string& path, std::string_view data, const SyncFailed& failed) {
  NORVO_ASSIGN_OR_RETURN(int fd, openAndAppend(path, data));
  if (LaterSyncs::shared().handOver(fd, path, failed)) return {};
  return syncAndClose(path, fd);
}

void waitForLaterSyncs() { LaterSyncs::shared().waitAll(); }

Status makePrivateFolders(const std::string& path) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return failErrno("cannot make " + part, errno);
  }
  return {};
}

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("could not read " + path, Error::fromErrno("open", errno));
  std::string out;
  // One allocation for a regular file, not a doubling per read: large files
  // (font collections of tens of megabytes) are read whole.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail("could not read " + path, Error::fromErrno("read", err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace norvo::base
