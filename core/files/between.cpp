// Copies from one host into a folder of another: every byte passes through
// here once, read through one file system and written through the other,
// under a hidden temporary name that is settled at the end.
#include <fcntl.h>

#include <atomic>
#include <mutex>

#include "base/quote.h"
#include "base/thread.h"
#include "core/files/host.h"
#include "core/files/names.h"

namespace norvo::files {
namespace {

constexpr std::size_t kCopyBuffer = 256 * 1024;

// The bytes of the regular files at and below `path`; links and special files count nothing.
base::Result<std::int64_t> bytesOf(const base::Context& ctx, Host& host, const std::string& path) {
  auto status = host.fs()->lstat(path);
  if (!status) return base::fail(describe(status.error(), path));
  if (S_ISREG(status->mode)) return status->size;
  if (!S_ISDIR(status->mode)) return 0;
  std::int64_t total = 0;
  NORVO_TRY(host.walk(ctx, path, true, [&](const std::string&, const std::vector<FileStatus>& listing) {
    for (const auto& item : listing)
      if (S_ISREG(item.mode)) total += item.size;
    return true;
  }));
  if (auto why = ctx.err()) return std::unexpected(*why);
  return total;
}

}  // namespace

base::Status copyFile(const base::Context& ctx, FileSystem& sourceFs, const std::string& from, FileSystem& targetFs,
                      std::int64_t& counter, const std::string& to,
                      const std::function<void(std::int64_t)>& progress) {
  auto in = sourceFs.open(from);
  if (!in) return base::fail(describe(in.error(), from));
  auto out = targetFs.openFile(to, O_WRONLY | O_CREAT | O_EXCL);
  if (!out) {
    (void)(*in)->close();
    return base::fail(describe(out.error(), to));
  }
  const std::int64_t start = counter;
  std::int64_t read = 0;
  std::string buffer(kCopyBuffer, '\0');
  base::Status copied;
  for (;;) {
    if (auto why = ctx.err()) {
      copied = std::unexpected(*why);
      break;
    }
    auto got = (*in)->read(buffer.data(), buffer.size());
    if (!got) {
      copied = std::unexpected(got.error());
      break;
    }
    if (*got == 0) break;
    if (auto wrote = (*out)->write(std::string_view(buffer.data(), *got)); !wrote) {
      copied = wrote;
      break;
    }
    read += static_cast<std::int64_t>(*got);
    counter = start + read;
    if (progress) progress(counter);
  }
  auto closed = (*out)->close();
  (void)(*in)->close();
  if (!copied) return copied;
  if (!closed) return closed;
  if (auto why = ctx.err()) return std::unexpected(*why);
  return {};
}

namespace {

// Files of one folder tree copied at once: each costs a few round trips, so
// with several in flight a tree of small files is not one latency per step.
constexpr int kCopiers = 16;

// The mode and modification time of the source, set on the target.
base::Status finish(FileSystem& targetFs, const std::string& to, const FileStatus& status) {
  if (auto moded = targetFs.chmod(to, fileMode(permissions(status.mode))); !moded)
    return base::fail(describe(moded.error(), to));
  if (auto timed = targetFs.chtimes(to, std::chrono::system_clock::now(), status.modified); !timed)
    return base::fail(describe(timed.error(), to));
  return {};
}

base::Status copyLink(FileSystem& sourceFs, const std::string& from, FileSystem& targetFs, const std::string& to) {
  auto text = sourceFs.readLink(from);
  if (!text) return base::fail(describe(text.error(), from));
  return targetFs.symlink(*text, to);
}

struct Planned {
  std::string from, to;
  FileStatus status;
};

// The folders first, parents before their content, one at a time; then the
// files and links, kCopiers at once; then the folders' modes and times,
// deepest first, after all their content.
base::Status copyTree(const base::Context& ctx, FileSystem& sourceFs, const Planned& root, FileSystem& targetFs,
                      std::int64_t& counter, const std::function<void(std::int64_t)>& progress) {
  std::vector<Planned> folders{root}, items;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (auto why = ctx.err()) return std::unexpected(*why);
    const std::string from = folders[i].from, to = folders[i].to;
    if (auto made = targetFs.mkdir(to); !made) return base::fail(describe(made.error(), to));
    auto listing = sourceFs.readDir(from);
    if (!listing) return base::fail(describe(listing.error(), from));
    for (auto& item : *listing) {
      const std::uint32_t type = item.mode & S_IFMT;
      Planned next{joinPath(from, item.name), joinPath(to, item.name), std::move(item)};
      if (type == S_IFDIR) {
        folders.push_back(std::move(next));
      } else if (type == S_IFREG || type == S_IFLNK) {
        items.push_back(std::move(next));
      }
      // Pipes, sockets and devices are not copied.
    }
  }

  const auto stop = base::Context::withCancel(ctx);
  std::mutex mu;
  std::optional<base::Error> failure;  // mu
  std::atomic<std::size_t> next = 0;
  auto work = [&] {
    for (std::size_t i; !stop.done() && (i = next++) < items.size();) {
      const Planned& item = items[i];
      base::Status done;
      if ((item.status.mode & S_IFMT) == S_IFLNK) {
        done = copyLink(sourceFs, item.from, targetFs, item.to);
      } else {
        std::int64_t mine = 0, told = 0;
        auto mineDone = [&](std::int64_t bytes) {
          std::lock_guard lock(mu);
          counter += bytes - told;
          told = bytes;
          if (progress) progress(counter);
        };
        done = copyFile(stop, sourceFs, item.from, targetFs, mine, item.to, mineDone);
        if (done) done = finish(targetFs, item.to, item.status);
      }
      if (!done) {
        std::lock_guard lock(mu);
        if (!failure) failure = done.error();
        stop.cancel();
      }
    }
  };
  std::vector<base::Thread> copiers;
  for (std::size_t k = 1; k < std::min<std::size_t>(kCopiers, items.size()); ++k) {
    auto started = base::Thread::start(work);
    if (!started) break;  // the others do its share
    copiers.push_back(std::move(*started));
  }
  work();
  for (auto& copier : copiers) copier.join();
  if (auto why = ctx.err()) return std::unexpected(*why);
  if (failure) return std::unexpected(*failure);
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) NORVO_TRY(finish(targetFs, it->to, it->status));
  return {};
}

}  // namespace

base::Status copyItem(const base::Context& ctx, FileSystem& sourceFs, const std::string& from, FileSystem& targetFs,
                      std::int64_t& counter, const std::string& to,
                      const std::function<void(std::int64_t)>& progress) {
  if (auto why = ctx.err()) return std::unexpected(*why);
  auto status = sourceFs.lstat(from);
  if (!status) return base::fail(describe(status.error(), from));
  switch (status->mode & S_IFMT) {
    case S_IFLNK: return copyLink(sourceFs, from, targetFs, to);
    case S_IFDIR: return copyTree(ctx, sourceFs, Planned{from, to, *status}, targetFs, counter, progress);
    case S_IFREG:
      NORVO_TRY(copyFile(ctx, sourceFs, from, targetFs, counter, to, progress));
      return finish(targetFs, to, *status);
    default:
      // Pipes, sockets and devices are not copied.
      return {};
  }
}

Changed between(const base::Context& ctx, Host& source, const std::vector<std::string>& items, Host& target,
                const std::string& folder, Policy policy, const Ask& ask, const Progress& progress) {
  Changed out;
  auto fail = [&](base::Error error) {
    out.error = std::move(error);
    return std::move(out);
  };
  if (source.fs() == nullptr || target.fs() == nullptr) return fail(base::Error(kNoSftp));
  const std::string dir = target.expand(folder);
  auto there = target.fs()->stat(dir);
  if (!there) return fail(describe(there.error(), dir));
  if (!there->isDir) return fail(base::Error(dir + " is not a folder"));

  std::vector<std::string> sources;
  std::int64_t total = 0;
  for (const auto& item : items) {
    sources.push_back(source.expand(item));
    auto bytes = bytesOf(ctx, source, sources.back());
    if (!bytes) return fail(bytes.error());
    total += *bytes;
  }

  Resolver resolver(policy, ask);
  std::int64_t counter = 0;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::string& from = sources[i];
    const std::string name = baseName(from);
    std::string wanted = joinPath(dir, name);
    std::string replaced;
    if (target.exists(wanted)) {
      const int remaining = static_cast<int>(sources.size() - i - 1);
      auto taken = target.resolveTaken(ctx, resolver, Conflict{source.entry(from), target.entry(wanted), dir, remaining},
                                       wanted, "");
      if (!taken) return fail(taken.error());
      if (taken->skip) continue;
      wanted = taken->target;
      replaced = taken->replaced;
    }
    const std::string temporary = target.freeName(dir, "." + name + ".norvo-part");
    auto report = [&](std::int64_t done) {
      if (progress) progress(done, total, name);
    };
    auto copied = copyItem(ctx, *source.fs(), from, *target.fs(), counter, temporary, report);
    base::Result<std::string> settled =
        copied ? target.settle(temporary, wanted) : base::Result<std::string>(std::unexpected(copied.error()));
    if (!settled) {
      (void)target.removeTree(base::Context::background(), temporary);
      base::Error error = ctx.err() ? *ctx.err() : base::Error(name, settled.error());
      if (!replaced.empty()) error = target.undoReplace(replaced, wanted, std::move(error));
      return fail(std::move(error));
    }
    out.changes.push_back(Change{from, *settled, false, replaced});
  }
  return out;
}

}  // namespace norvo::files
