/*
 * Builds the information for one pane from a shell's process identifier. One session snapshot is
 * taken first, and the foreground process picked from it supplies the program, remote host, folder
 * and resume command. The ports come from the same snapshot.
 */
#include "engine/paneinfo/paneinfo.h"

#include <cstdlib>

#include "engine/paneinfo/folder.h"
#include "engine/paneinfo/linux_system.h"
#include "engine/paneinfo/program.h"
#include "engine/paneinfo/remote.h"
#include "engine/paneinfo/resume.h"

namespace norvo::paneinfo {

namespace {

std::string ownHome() {
  const char* home = std::getenv("HOME");
  return home == nullptr ? std::string() : std::string(home);
}

}  // namespace

Reader::Reader() : Reader(std::make_unique<LinuxSystem>(), std::make_shared<Branches>()) {}

Reader::Reader(std::unique_ptr<System> sys, std::shared_ptr<Branches> branches)
    : sys_(std::move(sys)), branches_(std::move(branches)) {}

base::Result<Info> Reader::read(pid_t shell, const std::string& reported) {
  NORVO_ASSIGN_OR_RETURN(auto procs, sys_->session(shell));
  Snapshot snapshot(std::move(procs));

  Info info;
  pid_t front = snapshot.foreground(shell);
  std::vector<std::string> args = sys_->commandLine(front);
  info.remote = remoteHost(args);
  info.programPid = front;
  // A shell in front of itself shows by name alone, without its arguments; another program shows
  // its whole command line.
  if (front == shell) {
    info.program = processName(args, snapshot.comm(front));
  } else {
    info.program = programText(args, snapshot.comm(front));
  }

  Mounts mounts = sys_->mounts();
  info.directory = whereFolder(reported, sys_->directory(front), mounts);
  // The branch is looked up with the same mount table that served to choose the folder.
  if (!info.directory.empty()) info.branch = branches_->branch(info.directory, mounts);
  info.ports = sys_->ports(snapshot);
  // With ssh in front the resume command stays empty.
  if (info.remote.empty()) info.resume = resumeCommand(*sys_, snapshot, front, ownHome());
  return info;
}

}  // namespace norvo::paneinfo
