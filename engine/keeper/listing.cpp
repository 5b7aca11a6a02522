#include "engine/keeper/listing.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "base/private_file.h"
#include "engine/host/hostboot/hostboot.h"
#include "engine/keeper/event_log.h"
#include "engine/paneinfo/linux_system.h"

namespace norvo::keeper {
namespace {

constexpr std::string_view kKeeperProgramName = "tovrel-keeper";

// The folder's entry names, sorted; none when it cannot be read.
std::vector<std::string> entryNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

enum class Exe { kFound, kNone, kUnknown };

// The program file of a process, as /proc shows it.
Exe programOf(std::int64_t pid, std::string& path) {
  char buf[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n >= 0) {
    path.assign(buf, static_cast<std::size_t>(n));
    return Exe::kFound;
  }
  // Gone, a zombie (no program any more) or another user's: not a keeper of
  // ours. Without /proc at all nothing can be told.
  if (errno == ENOENT || errno == EACCES || errno == EPERM)
    return ::access("/proc/self/exe", F_OK) == 0 ? Exe::kNone : Exe::kUnknown;
  return Exe::kUnknown;
}

bool isKeeperProgram(std::string path) {
  // A keeper whose build was replaced while it runs still counts.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  const auto slash = path.rfind('/');
  return std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1) == kKeeperProgramName;
}

// Writes the lost keeper's End record (only when its file name is its
// identifier's) and removes its files, the event log in every case.
void bury(const std::string& folder, const std::string& name, const std::optional<Description>& d) {
  const std::string path = folder + "/" + name;
  const std::string base = path.substr(0, path.size() - std::string_view(".json").size());
  if (d && validId(d->keeperId) && name == d->keeperId + ".json") {
    End e;
    e.keeperId = d->keeperId;
    e.ended = now();
    e.how = "lost";
    e.exit = d->exit;
    e.events = lastEvents(base + ".log", kLostEvents);
    writeEnd(folder + "/" + d->keeperId + ".end", e, /*replace=*/false);
  }
  for (const char* suffix : {".json", ".sock", ".join", ".log", ".agent", ".agentlock"}) removeFile(base + suffix);
  // A description left half-written by a keeper killed in the middle goes
  // too: the keeper is gone, so no write of it is in flight.
  for (const std::string& entry : entryNames(folder))
    if (base::isTemporaryOf(entry, name)) removeFile(folder + "/" + entry);
}

}  // namespace

bool alive(std::int64_t pid) {
  if (pid <= 0 || pid > INT_MAX) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

ProcessIdentity identityOf(std::int64_t pid) {
  ProcessIdentity id{hostboot::id(), 0};
  if (auto text = base::readFile("/proc/" + std::to_string(pid) + "/stat"))
    if (auto st = paneinfo::parseStat(*text)) id.startTicks = static_cast<std::int64_t>(st->startTicks);
  return id;
}

bool keeperAlive(const Description& d) {
  if (!alive(d.keeperPid)) return false;
  std::string program;
  switch (programOf(d.keeperPid, program)) {
    case Exe::kNone: return false;
    case Exe::kUnknown: return true;  // the process exists; nothing more can be known
    case Exe::kFound: break;
  }
  if (!isKeeperProgram(program)) return false;
  if (d.bootId.empty() || d.startTicks == 0) return true;
  const ProcessIdentity now = identityOf(d.keeperPid);
  if (!now.bootId.empty() && now.bootId != d.bootId) return false;
  return now.startTicks == 0 || now.startTicks == d.startTicks;
}

std::vector<Description> list(const std::string& folder) {
  std::vector<Description> live;
  for (const std::string& name : entryNames(folder)) {
    if (!name.ends_with(".json")) continue;
    auto text = readStateFile(folder + "/" + name);
    if (!text) continue;
    auto d = parseDescription(*text);
    if (d && keeperAlive(*d)) {
      live.push_back(std::move(*d));
      continue;
    }
    bury(folder, name, d ? std::optional<Description>(std::move(*d)) : std::nullopt);
  }
  return live;
}

std::vector<End> ends(const std::string& folder) {
  const std::int64_t cutoff = now() - std::chrono::duration_cast<std::chrono::seconds>(kEndKept).count();
  std::vector<End> kept;
  for (const std::string& name : entryNames(folder)) {
    constexpr std::string_view kSuffix = ".end";
    if (!name.ends_with(kSuffix) || !validId(std::string_view(name).substr(0, name.size() - kSuffix.size())))
      continue;
    const std::string path = folder + "/" + name;
    auto text = readStateFile(path);
    if (!text) continue;
    auto e = parseEnd(*text);
    if (!e || e->keeperId + ".end" != name || e->ended < cutoff) {
      removeFile(path);
      continue;
    }
    kept.push_back(std::move(*e));
  }
  return kept;
}

}  // namespace norvo::keeper
