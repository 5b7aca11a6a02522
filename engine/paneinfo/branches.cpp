#include "engine/paneinfo/branches.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>

#include "base/thread.h"

namespace norvo::paneinfo {

namespace {

// HEAD and ".git" files are a line long; anything past this is not git's.
constexpr std::size_t kMaxGitFile = 64 * 1024;

std::string_view trim(std::string_view s) {
  const char* blanks = " \t\r\n\v\f";
  std::size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

std::optional<std::string> readSmall(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  while (out.size() < kMaxGitFile) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string parentOf(const std::string& folder) {
  std::size_t end = folder.find_last_not_of('/');
  if (end == std::string::npos) return "/";
  std::size_t slash = folder.rfind('/', end);
  if (slash == std::string::npos) return ".";
  std::size_t keep = folder.find_last_not_of('/', slash);
  return keep == std::string::npos ? "/" : folder.substr(0, keep + 1);
}

std::string join(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// The git folder that a ".git" file names, or nothing.
std::optional<std::string> gitdirOf(const std::string& gitFile, const std::string& holder) {
  std::optional<std::string> content = readSmall(gitFile);
  if (!content) return std::nullopt;
  std::string_view text = trim(*content);
  constexpr std::string_view kPrefix = "gitdir:";
  if (text.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string dir(trim(text.substr(kPrefix.size())));
  if (dir.empty()) return std::nullopt;
  return dir.front() == '/' ? dir : join(holder, dir);
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

std::optional<HeadRead> readBranch(const std::string& folder) {
  std::string dir = folder;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    std::string dotGit = join(dir, ".git");
    struct stat st {};
    if (::stat(dotGit.c_str(), &st) == 0) {
      std::optional<std::string> gitDir = S_ISDIR(st.st_mode) ? std::optional(dotGit) : gitdirOf(dotGit, dir);
      if (!gitDir) return std::nullopt;
      HeadRead found;
      found.head = join(*gitDir, "HEAD");
      struct stat hs {};
      if (::stat(found.head.c_str(), &hs) != 0) return std::nullopt;
      std::optional<std::string> content = readSmall(found.head);
      if (!content) return std::nullopt;
      found.mod = hs.st_mtim;
      found.branch = branchOf(trim(*content));
      return found;
    }
    std::string parent = parentOf(dir);
    if (parent == dir) return std::nullopt;
    dir = std::move(parent);
  }
  return std::nullopt;
}

std::string branchOf(std::string_view head) {
  constexpr std::string_view kRef = "ref:";
  constexpr std::string_view kHeads = "refs/heads/";
  if (head.substr(0, kRef.size()) == kRef) {
    std::string_view ref = trim(head.substr(kRef.size()));
    if (ref.substr(0, kHeads.size()) == kHeads) ref.remove_prefix(kHeads.size());
    return std::string(ref);
  }
  return std::string(head.substr(0, 7));
}

struct Branches::State {
  struct Entry {
    std::string head;  // empty when no HEAD file was found
    struct timespec mod{};
    std::string branch;
    std::optional<base::Clock::time_point> read;  // when the last background read finished
    bool reading = false;
    base::Clock::time_point used;
  };

  mutable std::mutex mu;  // guards entries
  std::map<std::string, Entry> entries;
  Now now;

  // Drops the least recently used entries that no background read holds,
  // until a new one fits.
  void prune() {
    while (entries.size() >= kMaxEntries) {
      auto oldest = entries.end();
      for (auto it = entries.begin(); it != entries.end(); ++it)
        if (!it->second.reading && (oldest == entries.end() || it->second.used < oldest->second.used)) oldest = it;
      if (oldest == entries.end()) return;
      entries.erase(oldest);
    }
  }

  void store(Entry& e, std::optional<HeadRead> found) {
    e.head = found ? std::move(found->head) : std::string();
    e.mod = found ? found->mod : timespec{};
    e.branch = found ? std::move(found->branch) : std::string();
  }
};

Branches::Branches(Now now) : state_(std::make_shared<State>()) { state_->now = std::move(now); }

std::string Branches::branch(const std::string& folder, const Mounts& mounts) {
  if (folder.empty() || folder.front() != '/') return {};
  std::lock_guard lock(state_->mu);
  auto it = state_->entries.find(folder);
  if (it == state_->entries.end()) {
    state_->prune();
    it = state_->entries.emplace(folder, State::Entry{}).first;
  }
  State::Entry& e = it->second;
  base::Clock::time_point now = state_->now();
  e.used = now;

  if (mounts.remote(folder)) {
    if (!e.reading && (!e.read || now - *e.read >= kNetworkEvery)) {
      // Without a thread for the read, the last branch stands and a later look tries again.
      e.reading = static_cast<bool>(base::startThread([state = state_, folder] {
        std::optional<HeadRead> found = readBranch(folder);
        std::lock_guard lock(state->mu);
        auto at = state->entries.find(folder);
        if (at == state->entries.end()) return;  // cannot happen: pruning spares reading entries
        state->store(at->second, std::move(found));
        at->second.read = state->now();
        at->second.reading = false;
      }));
    }
    return e.branch;
  }

  if (!e.head.empty()) {
    struct stat st {};
    if (::stat(e.head.c_str(), &st) == 0 && sameTime(st.st_mtim, e.mod)) return e.branch;
  }
  state_->store(e, readBranch(folder));
  return e.branch;
}

bool Branches::cached(const std::string& folder) const {
  std::lock_guard lock(state_->mu);
  return state_->entries.contains(folder);
}

bool Branches::reading(const std::string& folder) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->entries.find(folder);
  return it != state_->entries.end() && it->second.reading;
}

}  // namespace norvo::paneinfo
