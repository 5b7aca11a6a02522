// Which kept shell asks, which device has it open, and where that device's
// socket lies.
#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "engine/host/pages/pages.h"
#include "engine/keeper/folder.h"
#include "engine/keeper/listing.h"

namespace norvo::pages {
namespace {

// The first of the variables that names a listed keeper.
const keeper::Description* named(const std::map<std::string, const keeper::Description*>& byId, const Getenv& getenv) {
  for (const char* name : {"TOVREL_KEEPER_ID", "NORVO_KEEPER_ID"}) {
    const std::string id = getenv(name);
    // A malformed id, or one that no running keeper has, falls through to the next variable, so a
    // stale TOVREL_KEEPER_ID does not hide a usable NORVO_KEEPER_ID.
    if (!keeper::validId(id)) continue;
    if (auto it = byId.find(id); it != byId.end()) return it->second;
  }
  return nullptr;
}

}  // namespace

// A device's name is written as a keeper's identifier is.
bool validDeviceName(std::string_view name) { return keeper::validId(name); }

// The environment is tried first, then the chain of parent processes from `pid` upward. The result
// is a copy, because `listed` and the pointers into it end with the call.
base::Result<keeper::Description> own(const std::string& keepers, const Getenv& getenv, std::int64_t pid,
                                      const ParentOf& parent) {
  const std::vector<keeper::Description> listed = keeper::list(keepers);
  std::map<std::string, const keeper::Description*> byId;
  std::map<std::int64_t, const keeper::Description*> byPid;
  for (const auto& d : listed) {
    if (d.exited) continue;
    byId.emplace(d.keeperId, &d);
    // Both the shell's process and its keeper's lead to the same description. A pid of 0 or less
    // is left out, and emplace keeps the first entry if two share a pid.
    if (d.pid > 0) byPid.emplace(d.pid, &d);
    if (d.keeperPid > 0) byPid.emplace(d.keeperPid, &d);
  }
  if (const auto* d = named(byId, getenv)) return *d;
  // The walk ends at pid 1, at a `parent` that answers 0, or after kMaxWalk steps, so a loop in
  // the answers cannot hold it.
  for (int looked = 0; pid >= 2 && looked < kMaxWalk; ++looked) {
    if (auto it = byPid.find(pid); it != byPid.end()) return *it->second;
    pid = parent(pid);
  }
  return base::fail(kNotKept);
}

// A process that is gone reads as empty text, which has no ")" and gives 0; that ends the walk in
// own.
std::int64_t parent(std::int64_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::stringstream all;
  all << in.rdbuf();
  const std::string stat = all.str();
  // The command name in parentheses may hold anything, ")" included: the
  // fields that follow start after the last one.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  // For "123 (a) b) S 45 1" the fields start at " S 45 1", so the state is S and the parent 45.
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  std::int64_t ppid = 0;
  if (!(fields >> state >> ppid)) return 0;
  return ppid;
}

// Only composes the path: nothing here looks whether a socket is there.
base::Result<std::string> holder(const std::string& pagesDir, const keeper::Description& d) {
  if (!d.attached) return base::fail(kNotAttached);
  if (d.meta.clientId.empty()) return base::fail(kOldDevice);
  return deviceSocket(pagesDir, d.meta.clientId);
}

base::Result<std::string> dir(const std::string& keepers) {
  std::string pages = keepers + "/pages";
  NORVO_TRY(keeper::ensurePrivateDir(pages));
  return pages;
}

// The name is the first 8 bytes of a SHA-256 digest as 16 hex digits, a byte 0x3f giving "3f". The
// prefix is hashed too, so changing it or the length moves the socket of each device.
std::string deviceName(std::string_view deviceId) {
  std::string data = "Norvo pages device ";
  data += deviceId;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name;
  for (int i = 0; i < 8; ++i) {
    name += kDigits[md[i] >> 4];
    name += kDigits[md[i] & 15];
  }
  return name;
}

std::string deviceSocket(const std::string& pagesDir, std::string_view deviceId) {
  return pagesDir + "/" + deviceName(deviceId) + ".sock";
}

}  // namespace norvo::pages
