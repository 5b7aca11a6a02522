#include "engine/keeper/view.h"

#include <algorithm>

#include "engine/paneinfo/paneinfo.h"
#include "engine/paneinfo/program.h"

namespace norvo::keeper {

bool lookingAt(std::span<const Looker> clients, const std::string& metaClientId,
               const std::vector<std::string>& owners, std::chrono::system_clock::time_point now) {
  for (const Looker& c : clients) {
    if (!(c.leaseUntil > now)) continue;
    const std::string& id = c.holder && c.who.clientId.empty() ? metaClientId : c.who.clientId;
    if (owners.empty() || std::find(owners.begin(), owners.end(), id) != owners.end()) return true;
  }
  return false;
}

std::string frontProgramName(pid_t program, const std::string& directory) {
  paneinfo::Reader reader;
  base::Result<paneinfo::Info> info = reader.read(program, directory);
  if (!info || info->program.empty()) return {};
  const std::string& text = info->program;
  return std::string(paneinfo::baseName(text.substr(0, text.find(' '))));
}

}  // namespace norvo::keeper
