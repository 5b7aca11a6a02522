/*
 * Answers queries about a shell's processes from a map handed over once, so the answers stay
 * consistent while the live processes change.
 */
#include "engine/paneinfo/system.h"

#include <cerrno>
#include <fmt/format.h>

namespace norvo::paneinfo {

Snapshot::Snapshot(std::map<pid_t, Process> processes) : procs(std::move(processes)) {
  pids.reserve(procs.size());
  for (const auto& [pid, proc] : procs) pids.push_back(pid);  // a map iterates in ascending order
}

pid_t Snapshot::foreground(pid_t shell) const {
  auto self = procs.find(shell);
  if (self == procs.end() || self->second.tpgid < 1) return shell;
  pid_t tpgid = self->second.tpgid;
  // With tpgid 50, process 50 wins if present; if it is gone and 52 and 57 remain in its group, 52
  // is the answer.
  if (procs.contains(tpgid)) return tpgid;
  std::vector<pid_t> members = group(tpgid);
  return members.empty() ? shell : members.front();
}

std::vector<pid_t> Snapshot::group(pid_t pgrp) const {
  std::vector<pid_t> out;
  for (pid_t pid : pids)
    if (procs.at(pid).pgrp == pgrp) out.push_back(pid);
  return out;
}

const std::string& Snapshot::comm(pid_t pid) const {
  // Static, so the reference returned for an absent pid outlives the call.
  static const std::string kNone;
  auto it = procs.find(pid);
  return it == procs.end() ? kNone : it->second.comm;
}

base::Error missingShell(pid_t shell) {
  return base::Error::fromErrno(fmt::format("paneinfo: shell {}", shell), ESRCH);
}

}  // namespace norvo::paneinfo
