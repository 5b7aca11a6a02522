// The git branch of a folder, with a cache that keeps polls cheap.
//
// A branch is read from the repository's HEAD file. The cache remembers,
// per folder, which HEAD file it read and that file's modification time, so
// a poll of an unchanged repository costs one status call. Folders on a
// network file system are read only on a background thread and at most once
// a minute, since a stalled server must never stall the caller.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/timer.h"
#include "engine/paneinfo/mounts.h"

namespace norvo::paneinfo {

// Folders examined when climbing to ".git": the folder and up to 63 parents.
inline constexpr int kMaxDepth = 64;
// Folders the cache remembers.
inline constexpr std::size_t kMaxEntries = 64;
// Least time between two reads of a folder on a network file system.
inline constexpr std::chrono::seconds kNetworkEvery{60};

// What one climb to the repository found.
struct HeadRead {
  std::string head;       // the HEAD file's path
  struct timespec mod{};  // its modification time when read
  std::string branch;
};

// Climbs from `folder` to the nearest ".git" (a folder, or a file naming the
// git folder with "gitdir:") and reads its HEAD; nothing when none is found
// within kMaxDepth folders or a file on the way cannot be read.
std::optional<HeadRead> readBranch(const std::string& folder);

// The branch a HEAD file's trimmed content names: a reference without its
// "refs/heads/", or the first 7 characters of a detached commit hash.
std::string branchOf(std::string_view head);

class Branches {
 public:
  using Now = std::function<base::Clock::time_point()>;

  explicit Branches(Now now = [] { return base::Clock::now(); });

  // The branch of `folder` (an absolute path); empty outside a repository,
  // and for a network folder until its first background read has finished.
  std::string branch(const std::string& folder, const Mounts& mounts);

  // Whether `folder` has an entry, and whether a background read of it is
  // under way; for tests of the cache.
  bool cached(const std::string& folder) const;
  bool reading(const std::string& folder) const;

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with background reads, which may outlive this
};

}  // namespace norvo::paneinfo
