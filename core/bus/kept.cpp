#include "core/bus/kept.h"

#include <sys/types.h>

#include <algorithm>
#include <filesystem>

#include "engine/host/procs/procs.h"
#include "engine/keeper/client_start.h"
#include "engine/keeper/folder.h"
#include "engine/keeper/listing.h"

namespace norvo::bus {

terminal::v1::KeptTerminal keptTerminal(const std::string& program, const keeper::Description& d) {
  terminal::v1::KeptTerminal k;
  k.set_keeper_id(d.keeperId);
  k.set_title(d.meta.title);
  k.set_working_directory(d.meta.directory);
  k.set_exited(d.exited);
  k.set_restoration_id(d.meta.restorationId);
  k.set_program(program);
  k.set_started(d.started);
  k.set_held_by(d.meta.client);
  k.set_held_by_id(d.meta.clientId);
  k.set_attached(d.attached);
  if (d.exit) {
    k.set_exit_code(static_cast<std::int32_t>(d.exit->code));
    k.set_exit_signal(d.exit->signal);
  }
  for (const auto& line : d.preview) k.add_preview(line);
  k.set_full_screen(d.fullScreen);
  k.set_screen_title(d.screenTitle);
  for (const auto& who : d.watchers) {
    auto* peer = k.add_watchers();
    peer->set_client(who.client);
    peer->set_client_id(who.clientId);
  }
  k.set_origin(d.meta.origin);
  k.set_arrangement(d.meta.arrangement);
  k.set_status(d.status);
  k.set_status_kind(d.statusKind);
  k.set_push(d.push);
  return k;
}

bool startedOverSSH(const keeper::Description& description) {
  auto home = keeper::homeDir();
  if (!home) return false;
  const std::string program = procs::executable(static_cast<pid_t>(description.keeperPid));
  if (program.empty()) return false;
  if (!hostkeeper::buildOf(*home, program).empty()) return true;
  // The system names a running program by its resolved path; a home folder
  // reached through a link must be resolved the same way to match it.
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::canonical(*home, ec);
  return !ec && resolved != *home && !hostkeeper::buildOf(resolved.string(), program).empty();
}

std::vector<keeper::Description> ownKeepers(const std::string& folder) {
  keeper::reapKeepers();  // a keeper this process started and that ended is no zombie of it
  std::vector<keeper::Description> all = keeper::list(folder);
  std::erase_if(all, [](const keeper::Description& d) { return startedOverSSH(d); });
  return all;
}

hostkeeper::ListAnswer ownListed(const std::string& folder) {
  hostkeeper::ListAnswer answer = hostkeeper::listFolder(folder);
  std::erase_if(answer.keepers, [](const hostkeeper::Listed& l) { return startedOverSSH(l.description); });
  return answer;
}

}  // namespace norvo::bus
