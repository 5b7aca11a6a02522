// The answer of `list`: the keepers of a folder as a client shows them.
#include "engine/host/hostkeeper/hostkeeper.h"

#include "engine/host/hostboot/hostboot.h"
#include "engine/keeper/folder.h"
#include "engine/keeper/listing.h"
#include "engine/paneinfo/paneinfo.h"

namespace norvo::hostkeeper {

ListAnswer listFolder(const std::string& folder) {
  ListAnswer answer;
  answer.boot = hostboot::id();
  if (auto home = keeper::homeDir()) answer.home = std::move(*home);
  // One reader for the whole answer, so keepers in one repository share its branch lookups.
  paneinfo::Reader reader;
  for (keeper::Description& d : keeper::list(folder)) {
    Listed listed{std::move(d), ""};
    if (!listed.description.exited && listed.description.pid > 0) {
      auto info = reader.read(static_cast<pid_t>(listed.description.pid), listed.description.meta.directory);
      if (info) listed.program = std::move(info->program);
    }
    answer.keepers.push_back(std::move(listed));
  }
  answer.ended = keeper::ends(folder);
  return answer;
}

}  // namespace norvo::hostkeeper
