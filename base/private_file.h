// Files that only the user may read, written so that a reader never sees
// half of one: the bytes go to a sibling of a name no other writer shares
// ("<name>.tmp-" and six random characters) with mode 0600, are synced,
// and the sibling is renamed over the target. Two processes saving one
// file at once each rename a whole file of their own.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace norvo::base {

// Replaces `path` with `data`. On failure the target is unchanged and the
// temporary sibling is removed.
[[nodiscard]] Status writePrivateFile(const std::string& path, std::string_view data);

// The same for a file too large to hold whole: `fill` hands the bytes to
// `put` part by part, in order. A failure of `fill` or of a write leaves the
// target unchanged; `fill`'s own failure is the one returned.
using PutPart = std::function<Status(std::string_view part)>;
[[nodiscard]] Status writePrivateFileInParts(const std::string& path, const std::function<Status(const PutPart& put)>& fill);

// A new, empty file beside `path` that no other writer shares: "<path>.tmp-"
// and six random characters, made exclusively with `mode` (whatever the
// umask). The caller writes it, renames it over `path` and closes `fd`, or
// removes it.
struct TemporarySibling {
  int fd = -1;
  std::string path;
};
[[nodiscard]] Result<TemporarySibling> makeTemporarySibling(const std::string& path, unsigned mode = 0600);
// `data` in a new private file beside `path`, synced and closed: the
// temporary sibling's path, for a caller that reads it before it moves it
// into place (or removes it). On failure nothing is left.
[[nodiscard]] Result<std::string> writePrivateTemporary(const std::string& path, std::string_view data);
inline constexpr std::string_view kTemporaryMark = ".tmp-";
// Whether the file name `name` is a temporary sibling of the file name
// `of`, made by makeTemporarySibling or by a writer before it ("<of>.tmp"):
// a write that never finished, when nobody holds it.
bool isTemporaryOf(std::string_view name, std::string_view of);
// Whether the file name `name` is anyone's temporary sibling.
bool isTemporaryName(std::string_view name);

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
