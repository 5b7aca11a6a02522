#include "engine/keeper/listing.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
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

// The listening Unix sockets of this machine as /proc shows them: each
// one's inode and the path it is bound at. Read once per listing.
struct Listening {
  bool known = false;  // /proc told; otherwise nothing can be said of sockets
  std::map<std::uint64_t, std::string> paths;  // by inode
};

Listening listeningSockets() {
  Listening out;
  auto text = base::readFile("/proc/net/unix");
  if (!text) return out;
  out.known = true;
  std::size_t at = text->find('\n');  // past the heading
  while (at != std::string::npos && at + 1 < text->size()) {
    const std::size_t end = text->find('\n', at + 1);
    const std::string line = text->substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    at = end;
    // "Num: RefCount Protocol Flags Type St Inode Path"; 00010000 in Flags
    // marks a socket that accepts.
    char num[32], ref[16], proto[16], flags[16], type[16], state[16];
    unsigned long long inode = 0;
    int taken = 0;
    if (std::sscanf(line.c_str(), "%31s %15s %15s %15s %15s %15s %llu %n", num, ref, proto, flags, type, state, &inode,
                    &taken) < 7 ||
        taken <= 0 || std::strtoul(flags, nullptr, 16) != 0x10000) {
      continue;
    }
    out.paths.emplace(inode, line.substr(static_cast<std::size_t>(taken)));
  }
  return out;
}

// Whether two paths name one file, however each spells its folder.
bool samePlace(const std::string& a, const std::string& b) {
  if (a == b) return true;
  const auto folderOf = [](const std::string& p) {
    const auto slash = p.rfind('/');
    char resolved[PATH_MAX];
    const std::string folder = slash == std::string::npos ? "." : p.substr(0, slash == 0 ? 1 : slash);
    return std::pair(::realpath(folder.c_str(), resolved) ? std::string(resolved) : folder,
                     slash == std::string::npos ? p : p.substr(slash + 1));
  };
  return folderOf(a) == folderOf(b);
}

// Whether process `pid` holds the socket listening at `path`.
bool holdsSocket(std::int64_t pid, const std::string& path, const Listening& listening) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(fds.c_str());
  if (dir == nullptr) return false;
  bool held = false;
  while (const dirent* e = ::readdir(dir)) {
    char target[64];
    const ssize_t n = ::readlinkat(::dirfd(dir), e->d_name, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    unsigned long long inode = 0;
    if (std::sscanf(target, "socket:[%llu]", &inode) != 1) continue;
    if (auto it = listening.paths.find(inode); it != listening.paths.end() && samePlace(it->second, path)) {
      held = true;
      break;
    }
  }
  ::closedir(dir);
  return held;
}

// Whether anyone listens at `path`: a keeper whose description is wrong
// still runs there, and its files stay.
bool someoneListens(const std::string& path, const Listening& listening) {
  return std::any_of(listening.paths.begin(), listening.paths.end(),
                     [&](const auto& entry) { return samePlace(entry.second, path); });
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
  const Listening listening = listeningSockets();
  for (const std::string& name : entryNames(folder)) {
    if (!name.ends_with(".json")) continue;
    auto text = readStateFile(folder + "/" + name);
    if (!text) continue;
    auto d = parseDescription(*text);
    // Anyone who can write the folder can write a description: one is
    // believed only under its own identifier's name, naming a keeper that
    // runs and holds that identifier's socket.
    const std::string socket = folder + "/" + name.substr(0, name.size() - std::string_view(".json").size()) + ".sock";
    if (d && name == d->keeperId + ".json" && keeperAlive(*d) &&
        (!listening.known || holdsSocket(d->keeperPid, socket, listening))) {
      live.push_back(std::move(*d));
      continue;
    }
    // A keeper still listens under this name: its description is not its
    // own, and neither it nor its files are buried.
    if (listening.known && someoneListens(socket, listening)) continue;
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
