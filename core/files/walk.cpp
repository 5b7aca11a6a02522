// The parallel walk of a folder tree, and what is built on it: the totals
// of Get Info and the search by name.
#include <sys/stat.h>

#include <atomic>
#include <charconv>
#include <condition_variable>

#include "base/thread.h"
#include "core/files/host.h"
#include "core/files/names.h"

namespace norvo::files {
namespace {

// Owner, group and status change time: GNU stat, else BSD stat.
constexpr const char* kOwnerScript =
    "stat --printf '%U\\n%G\\n%Z\\n' -- \"$1\" 2>/dev/null || stat -f '%Su%n%Sg%n%c' -- \"$1\"";

}  // namespace

base::Status Host::walk(const base::Context& ctx, const std::string& root, bool hidden, const Visit& visit,
                        int workers) {
  if (!fs_) return base::fail(kNoSftp);
  // Folders queued or being read. A folder whose listing fails still counts
  // itself off, or the others would wait for it for ever.
  std::mutex mu;
  std::condition_variable woken;
  std::vector<std::string> stack{root};  // mu
  std::int64_t pending = 1;              // mu
  std::atomic<bool> stopped = false;     // set under mu
  std::mutex visiting;                   // visits never overlap
  auto stop = [&] {
    {
      std::lock_guard lock(mu);
      stopped = true;
    }
    woken.notify_all();
  };
  auto watched = ctx.onDone(stop);

  auto work = [&] {
    for (;;) {
      std::string folder;
      {
        std::unique_lock lock(mu);
        woken.wait(lock, [&] { return stopped || pending == 0 || !stack.empty(); });
        if (stopped || pending == 0) return;
        folder = std::move(stack.back());
        stack.pop_back();
      }
      std::vector<std::string> children;
      bool goOn = true;
      if (auto listing = fs_->readDir(folder)) {
        for (const auto& status : *listing)
          if (S_ISDIR(status.mode) && (hidden || !status.name.starts_with(".")))
            children.push_back(joinPath(folder, status.name));
        std::lock_guard lock(visiting);
        if (!stopped) goOn = visit(folder, *listing);
      }
      {
        std::lock_guard lock(mu);
        pending += static_cast<std::int64_t>(children.size()) - 1;
        for (auto& child : children) stack.push_back(std::move(child));
        if (!goOn) stopped = true;
      }
      woken.notify_all();
    }
  };
  // The calling thread is one of the workers, so a walk goes on even when
  // no further thread can be started.
  std::vector<base::Thread> threads;
  for (int i = 1; i < workers; ++i)
    if (auto thread = base::Thread::start(work)) threads.push_back(std::move(*thread));
  work();
  for (auto& thread : threads) thread.join();
  if (auto why = ctx.err()) return std::unexpected(*why);
  return {};
}

Counted Host::count(const base::Context& ctx, const std::string& folder,
                    const std::function<void(std::int64_t, std::int64_t)>& progress) {
  Counted out;
  out.status = walk(ctx, expand(folder), true, [&](const std::string&, const std::vector<FileStatus>& listing) {
    for (const auto& status : listing) {
      ++out.items;
      // A link counts its own size.
      if (!S_ISDIR(status.mode)) out.size += status.size;
    }
    if (progress) progress(out.size, out.items);
    return true;
  });
  return out;
}

base::Result<ItemInfo> Host::getInfo(const std::string& path) {
  NORVO_TRY(plainPath(path));
  const std::string full = expand(path);
  if (!fs_) return base::fail(kNoSftp);
  auto status = fs_->lstat(full);
  if (!status) return std::unexpected(describe(status.error(), full));
  ItemInfo info;
  const std::string dir = dirName(full);
  info.entry = entryOf(dir, *status);
  info.entry.dir = dir;
  if (const auto* teller = dynamic_cast<const OwnerTeller*>(fs_.get())) {
    if (auto owner = teller->owner(*status)) {
      info.owner = owner->user;
      info.group = owner->group;
      info.changed = owner->changeTime;
      return info;
    }
  }
  // A host that cannot say leaves them empty: Get Info still answers.
  auto printed = run(nullptr, scriptCommand(kOwnerScript, {full}));
  if (!printed) return info;
  const auto said = allLines(*printed);
  if (said.size() != 3 || said[0].empty() || said[1].empty() || said[2].empty()) return info;
  info.owner = said[0];
  info.group = said[1];
  std::int64_t changed = 0;
  const auto time = trimSpace(said[2]);
  auto [end, ec] = std::from_chars(time.data(), time.data() + time.size(), changed);
  if (ec == std::errc() && end == time.data() + time.size()) info.changed = changed;
  return info;
}

base::Status Host::search(const base::Context& ctx, const std::string& folder, const std::string& query,
                          bool hidden, std::size_t limit, const Report& report) {
  const std::string wanted = fold(query);
  if (wanted.empty()) return base::fail("nothing to search for");
  NORVO_TRY(plainPath(folder));
  std::int64_t searched = 0;
  std::size_t found = 0;
  bool limited = false;
  auto walked = walk(ctx, expand(folder), hidden, [&](const std::string& dir, const std::vector<FileStatus>& listing) {
    ++searched;
    std::vector<Entry> batch;
    for (const auto& status : listing) {
      if (!hidden && status.name.starts_with(".")) continue;
      if (fold(status.name).find(wanted) == std::string::npos) continue;
      Entry e = entryOf(dir, status);
      e.dir = dir;
      batch.push_back(std::move(e));
      if (found + batch.size() >= limit) {
        limited = true;
        break;
      }
    }
    found += batch.size();
    const bool goOn = report(std::move(batch), searched);
    return goOn && !limited;
  });
  if (limited) return base::fail(kSearchLimited);
  return walked;
}

}  // namespace norvo::files
