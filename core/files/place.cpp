// Putting items elsewhere on one host: into a folder, with the taken names
// decided by a policy, or to exact new paths. The host does the work with
// `cp -a` and no-replace renames; no bytes pass through here.
#include <fmt/format.h>

#include "base/quote.h"
#include "core/files/host.h"
#include "core/files/names.h"

namespace norvo::files {
namespace {

// "$1" is the host's form of stat ("-c" or "-f"), the paths follow. An item
// that is not there is said to be gone before stat could say it its own way.
constexpr const char* kDevicesScript =
    "f=$1; shift\n"
    "for p; do\n"
    "  if [ ! -e \"$p\" ] && [ ! -L \"$p\" ]; then printf '%s is gone\\n' \"$p\" >&2; exit 2; fi\n"
    "  stat \"$f\" %d -- \"$p\" 2>/dev/null || { printf '%s may not be read\\n' \"$p\" >&2; exit 1; }\n"
    "done";

// The added slash keeps "/a/bc" from counting as inside "/a/b". A folder is not inside itself
// either, so callers compare for equality separately.
bool inside(const std::string& path, const std::string& folder) { return path.starts_with(folder + "/"); }

// How a failed put ends the operation: cancelled, or the item's name and why.
base::Error putFailure(const base::Context& ctx, const std::string& source, const base::Error& error) {
  if (auto why = ctx.err()) return *why;
  return base::Error(baseName(source), error);
}

}  // namespace

base::Result<std::vector<std::string>> Host::devices(const std::vector<std::string>& paths) {
  std::vector<std::string> expanded;
  expanded.reserve(paths.size());
  // The stat option goes first, where the script shifts it off before it walks the paths.
  expanded.push_back(statFormat());
  for (const auto& path : paths) expanded.push_back(expand(path));
  NORVO_ASSIGN_OR_RETURN(std::string printed, run(nullptr, scriptCommand(kDevicesScript, expanded)));
  std::vector<std::string> numbers = lines(printed);
  // Callers match the numbers to their paths by position, so a count that differs cannot be used.
  if (numbers.size() != paths.size())
    return base::fail(fmt::format("the host named {} disks for {} items", numbers.size(), paths.size()));
  return numbers;
}

// Moves by rename on one disk and copies otherwise. An error together with copied set means that
// the copy is complete at the target but the original is still there, so the caller has to report
// the copy as well as the error.
Put Host::put(const base::Context& ctx, const std::string& source, const std::string& target, bool moving,
              bool sameDisk) {
  if (moving && sameDisk) {
    if (auto renamed = rename(source, target); !renamed) return {false, renamed.error()};
    return {};
  }
  // A copy that failed or was stopped is removed again. That runs under the background context,
  // because ctx may be the very thing that was cancelled.
  if (auto copied = runUntilStopped(ctx, {"cp", "-a", "--", source, target}); !copied) {
    (void)removeTree(base::Context::background(), target);
    return {false, copied.error()};
  }
  // The original goes only after the whole copy has succeeded.
  if (moving) {
    if (auto removed = removeTree(base::Context::background(), source); !removed)
      return {true, base::Error("copied, but the original could not be removed", removed.error())};
  }
  return {true, std::nullopt};
}

// Settles what happens to a taken name: skip the item, use a free name beside the old one, or
// clear the name by moving the old item to the Trash. In the last case the place in the Trash is
// returned, so that undoReplace can bring the item back if the put fails.
base::Result<Taken> Host::resolveTaken(const base::Context& ctx, Resolver& resolver, const Conflict& conflict,
                                       const std::string& target, const std::string& incoming) {
  NORVO_ASSIGN_OR_RETURN(Choice choice, resolver.decide(ctx, conflict));
  switch (choice) {
    case Choice::kSkip: return Taken{true, "", ""};
    case Choice::kKeepBoth: return Taken{false, freeName(dirName(target), baseName(target)), ""};
    case Choice::kReplace: {
      NORVO_ASSIGN_OR_RETURN(std::string trashed, trashFor(ctx, target, incoming));
      return Taken{false, target, trashed};
    }
    default: return base::fail(kStoppedAtName);
  }
}

base::Error Host::undoReplace(const std::string& replaced, const std::string& target, base::Error error) {
  if (putBackOne(replaced, target)) return error;
  // The item the user chose to replace is not lost: say where it is.
  return base::Error(error.text() + "; " + base::quote(baseName(target)) +
                     " could not be put back from the Trash and is at " + replaced);
}

// Takes the items in order and stops at the first failure. Changes already made stay and are
// returned along with the error, so a caller has to look at both.
Changed Host::place(const base::Context& ctx, const std::vector<std::string>& items, const std::string& folder,
                    PlaceKind kind, Policy policy, const Ask& ask) {
  Changed out;
  const std::string dir = expand(folder);
  // The folder goes first, so its disk is at 0 and that of item i at i + 1.
  std::vector<std::string> all{dir};
  all.insert(all.end(), items.begin(), items.end());
  auto disks = devices(all);
  if (!disks) {
    out.error = disks.error();
    return out;
  }
  // One resolver serves all items of the call.
  Resolver resolver(policy, ask);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string source = expand(items[i]);
    const std::string name = baseName(source);
    if (dir == source || inside(dir, source)) {
      out.error = base::Error(base::quote(name) + " cannot go into itself");
      return out;
    }
    const bool sameDisk = (*disks)[i + 1] == (*disks)[0];
    // kMove moves across disks too, while kPlace moves within one disk and copies to another.
    // Other kinds copy.
    const bool moving = kind == PlaceKind::kMove || (kind == PlaceKind::kPlace && sameDisk);
    // The item is already in the folder, so there is nothing to do and no change is recorded.
    if (moving && dirName(source) == dir) continue;
    std::string target = joinPath(dir, name);
    std::string replaced;
    if (exists(target)) {
      if (target == source) {
        // A copy into its own folder is a duplicate beside it.
        target = freeName(dir, name);
      } else {
        // The items still to come after this one: for the second of five, 5 - 1 - 1 = 3.
        const int remaining = static_cast<int>(items.size() - i - 1);
        auto taken = resolveTaken(ctx, resolver, Conflict{entry(source), entry(target), dir, remaining}, target, source);
        if (!taken) {
          out.error = taken.error();
          return out;
        }
        if (taken->skip) continue;
        target = taken->target;
        replaced = taken->replaced;
      }
    }
    Put done = put(ctx, source, target, moving, sameDisk);
    if (done.error) {
      base::Error error = putFailure(ctx, source, *done.error);
      // With the copy in place the new item stays and is recorded as not moved, and a replaced
      // item stays in the Trash. Without it, the replaced item is put back under its name.
      if (done.copied) {
        out.changes.push_back(Change{source, target, false, replaced});
      } else if (!replaced.empty()) {
        error = undoReplace(replaced, target, std::move(error));
      }
      out.error = std::move(error);
      return out;
    }
    out.changes.push_back(Change{source, target, moving, replaced});
  }
  return out;
}

// No policy is asked here: a taken target ends the operation. As in place, earlier changes stay in
// the result.
Changed Host::placeExact(const base::Context& ctx, const std::vector<std::string>& items,
                         const std::vector<std::string>& targets, bool move) {
  Changed out;
  if (items.size() != targets.size()) {
    out.error = base::Error("each item needs its own place");
    return out;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string source = expand(items[i]);
    const std::string target = expand(targets[i]);
    if (target == source) continue;
    if (target == "/" || inside(target, source)) {
      out.error = base::Error(base::quote(baseName(source)) + " cannot go into itself");
      return out;
    }
    if (exists(target)) {
      out.error = base::Error(base::quote(baseName(target)) + " is taken in " + dirName(target));
      return out;
    }
    // The parent has to exist before devices is asked about it, as the script fails for a missing
    // path.
    if (auto made = mkdirAll(dirName(target)); !made) {
      out.error = made.error();
      return out;
    }
    // Asked anew for each item, because every target may be in another folder and on another disk.
    auto disks = devices({source, dirName(target)});
    if (!disks) {
      out.error = disks.error();
      return out;
    }
    Put done = put(ctx, source, target, move, (*disks)[0] == (*disks)[1]);
    if (done.error) {
      if (done.copied) out.changes.push_back(Change{source, target, false, ""});
      out.error = putFailure(ctx, source, *done.error);
      return out;
    }
    out.changes.push_back(Change{source, target, move, ""});
  }
  return out;
}

// Gives a finished temporary item its name and returns the one it got, which differs from `wanted`
// if that was taken. Each failed rename onto a name that exists leads to another free name and
// another try.
base::Result<std::string> Host::settle(const std::string& temporary, std::string wanted) {
  for (;;) {
    auto renamed = rename(temporary, wanted);
    if (renamed) return wanted;
    // Nothing is at the wanted name, so the rename failed for another reason and a new name would
    // not help. ENOENT is told as an error about the temporary item.
    if (!exists(wanted)) {
      if (renamed.error().findCode(ENOENT) != nullptr) return base::fail(describe(renamed.error(), temporary));
      return std::unexpected(renamed.error());
    }
    // Made meanwhile: the copy takes the next free name.
    wanted = freeName(dirName(wanted), baseName(wanted));
  }
}

}  // namespace norvo::files
