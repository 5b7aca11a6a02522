#include "core/bus/kept.h"

#include <dirent.h>
#include <sys/types.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>

#include "base/private_file.h"
#include "engine/host/hostboot/hostboot.h"
#include "engine/host/procs/procs.h"
#include "engine/keeper/client_start.h"
#include "engine/keeper/folder.h"
#include "engine/keeper/listing.h"
#include "engine/paneinfo/linux_system.h"
#include "engine/paneinfo/program.h"
#include "engine/paneinfo/system.h"

namespace norvo::bus {
namespace {

// A process's command line, its words split at the NULs.
std::vector<std::string> commandLine(pid_t pid) {
  std::vector<std::string> words;
  auto text = base::readFile("/proc/" + std::to_string(pid) + "/cmdline");
  if (!text) return words;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto nul = rest.find('\0');
    words.emplace_back(rest.substr(0, nul));
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }
  return words;
}

// A process's status while it lives; none once it is a zombie or gone.
std::optional<paneinfo::ProcStat> liveStat(std::string_view pid) {
  auto text = base::readFile("/proc/" + std::string(pid) + "/stat");
  if (!text) return std::nullopt;
  auto st = paneinfo::parseStat(*text);
  if (!st || paneinfo::hasEnded(*st)) return std::nullopt;
  return st;
}

std::optional<paneinfo::ProcStat> liveStat(pid_t pid) { return liveStat(std::to_string(pid)); }

// The front process of `shell` named as its tab would name it.
std::string frontName(pid_t shell, const paneinfo::Snapshot& snapshot) {
  const pid_t front = snapshot.foreground(shell);
  const std::vector<std::string> args = commandLine(front);
  return front == shell ? paneinfo::processName(args, snapshot.comm(front))
                        : paneinfo::programText(args, snapshot.comm(front));
}

// What runs in front of each shell, as its tab would name it. The shell's
// status names its terminal's foreground group, whose leader is what runs in
// front: two reads tell it, where a pass over every process of the machine
// cost milliseconds as the app starts. Only a group whose leader has gone
// needs its other members, which that pass finds. A shell that has gone gets
// nothing.
std::map<pid_t, std::string> frontPrograms(const std::vector<pid_t>& shells) {
  std::map<pid_t, std::string> programs;
  std::vector<pid_t> leaderless;
  for (const pid_t shell : shells) {
    const auto self = liveStat(shell);
    if (!self || self->session <= 0) continue;
    std::map<pid_t, paneinfo::Process> session{{shell, paneinfo::Process{self->pgrp, self->tpgid, self->comm}}};
    if (self->tpgid > 0 && self->tpgid != shell) {
      const auto leader = liveStat(self->tpgid);
      if (!leader || !paneinfo::onShellsTerminal(*self, *leader)) {
        leaderless.push_back(shell);
        continue;
      }
      session.emplace(self->tpgid, paneinfo::Process{leader->pgrp, leader->tpgid, leader->comm});
    }
    programs[shell] = frontName(shell, paneinfo::Snapshot(std::move(session)));
  }
  if (leaderless.empty()) return programs;
  std::map<pid_t, paneinfo::ProcStat> table;
  if (DIR* dir = ::opendir("/proc")) {
    while (const dirent* e = ::readdir(dir)) {
      pid_t pid = 0;
      const std::string_view name = e->d_name;
      if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc() || pid <= 0) continue;
      if (auto st = liveStat(name)) table.emplace(pid, std::move(*st));
    }
    ::closedir(dir);
  }
  for (const pid_t shell : leaderless) {
    const auto self = table.find(shell);
    if (self == table.end() || self->second.session <= 0) continue;
    std::map<pid_t, paneinfo::Process> session;
    for (const auto& [pid, st] : table)
      if (pid == shell || paneinfo::onShellsTerminal(self->second, st))
        session.emplace(pid, paneinfo::Process{st.pgrp, st.tpgid, st.comm});
    programs[shell] = frontName(shell, paneinfo::Snapshot(std::move(session)));
  }
  return programs;
}

}  // namespace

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
  hostkeeper::ListAnswer answer;
  answer.boot = hostboot::id();
  if (auto home = keeper::homeDir()) answer.home = std::move(*home);
  std::vector<keeper::Description> own = keeper::list(folder);
  std::erase_if(own, [](const keeper::Description& d) { return startedOverSSH(d); });
  std::vector<pid_t> shells;
  for (const auto& d : own)
    if (!d.exited && d.pid > 0) shells.push_back(static_cast<pid_t>(d.pid));
  std::map<pid_t, std::string> programs = frontPrograms(shells);
  for (auto& d : own) {
    const auto program = d.exited ? programs.end() : programs.find(static_cast<pid_t>(d.pid));
    answer.keepers.push_back({std::move(d), program != programs.end() ? program->second : std::string()});
  }
  answer.ended = keeper::ends(folder);
  return answer;
}

}  // namespace norvo::bus
