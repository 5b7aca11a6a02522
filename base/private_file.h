// Files that only the user may read, written so that a reader never sees
// half of one: the bytes go to the sibling "<name>.tmp" with mode 0600, are
// synced, and the sibling is renamed over the target.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace norvo::base {

// Replaces `path` with `data`. On failure the target is unchanged and the
// temporary sibling is removed.
[[nodiscard]] Status writePrivateFile(const std::string& path, std::string_view data);

// Adds `data` to the end of the existing private file `path` and syncs it:
// for files that grow by records, which a reader checks for a torn end. On
// failure part of `data` may have been written.
[[nodiscard]] Status appendPrivateFile(const std::string& path, std::string_view data);

// What became of the syncs that appendPrivateFileSyncedLater handed over:
// set when one failed, so the writer can write whole next time.
using SyncFailed = std::shared_ptr<std::atomic<bool>>;

// The same, but the caller waits only for the write: the sync runs on a
// thread of its own, so a writer on the main thread never waits for the
// device. The sync follows within a few milliseconds, one for all the
// writes to a file in that time. A reader sees the bytes at once; only a
// crash of the machine before the sync can lose them, never one of the
// process. A failed sync sets `failed`. When the thread cannot start, or
// too many syncs are waiting, it syncs before it returns, as
// appendPrivateFile does.
[[nodiscard]] Status appendPrivateFileSyncedLater(const std::string& path, std::string_view data,
                                                  const SyncFailed& failed);

// Waits until every sync handed over before the call has ended, and the
// thread that ran them with it.
void waitForLaterSyncs();

// Makes `path` and every missing folder above it, each with mode 0700;
// folders that exist are left as they are.
[[nodiscard]] Status makePrivateFolders(const std::string& path);

// Reads a whole file.
[[nodiscard]] Result<std::string> readFile(const std::string& path);

}  // namespace norvo::base
