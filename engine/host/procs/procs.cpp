#include "engine/host/procs/procs.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace norvo::procs {
namespace {

std::optional<pid_t> pidOf(std::string_view name) {
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

// The effective user of a process, from its status file.
std::optional<uid_t> effectiveUid(const std::string& statusPath) {
  std::FILE* f = std::fopen(statusPath.c_str(), "re");
  if (f == nullptr) return std::nullopt;
  std::optional<uid_t> out;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long real = 0, effective = 0;
    if (std::sscanf(line, "Uid: %lu %lu", &real, &effective) == 2) {
      out = static_cast<uid_t>(effective);
      break;
    }
  }
  std::fclose(f);
  return out;
}

}  // namespace

std::optional<std::vector<pid_t>> mine() { return detail::mine("/proc", ::geteuid()); }

std::string executable(pid_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) == buf.size()) return "";
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

namespace detail {

std::optional<std::vector<pid_t>> mine(const std::string& procRoot, uid_t euid) {
  DIR* dir = ::opendir(procRoot.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<pid_t> out;
  while (const dirent* e = ::readdir(dir)) {
    const auto pid = pidOf(e->d_name);
    if (!pid) continue;
    // A process that ended between the listing and the read is simply not ours any more.
    if (effectiveUid(procRoot + "/" + e->d_name + "/status") == euid) out.push_back(*pid);
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace detail
}  // namespace norvo::procs
