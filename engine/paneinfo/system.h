// What pane information knows of processes, files and sockets, and the
// interface it learns it through.
//
// The rules that turn facts into an answer (reader.cpp and its helpers) never
// touch the system directly: everything comes through `System`, whose Linux
// form reads /proc (linux_system.h). A snapshot holds the processes of one
// shell's session on its terminal; every walk over it goes in ascending order
// of process identifier so that ties are always broken the same way.
#pragma once

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include "base/error.h"
#include "engine/paneinfo/mounts.h"
#include "engine/paneinfo/ports.h"

namespace norvo::paneinfo {

// One process of a shell's session.
struct Process {
  pid_t pgrp = 0;      // its process group
  pid_t tpgid = 0;     // the foreground process group of its terminal; 0 or below: none
  std::string comm;    // the short command name the kernel keeps
};

// The processes of one session, and their identifiers in ascending order.
struct Snapshot {
  std::map<pid_t, Process> procs;
  std::vector<pid_t> pids;

  explicit Snapshot(std::map<pid_t, Process> processes);

  // The process in front of `shell`'s terminal: the terminal's foreground
  // group leader, else the lowest member of that group, else the shell.
  pid_t foreground(pid_t shell) const;
  // The members of process group `pgrp`, ascending.
  std::vector<pid_t> group(pid_t pgrp) const;
  // The short command name of `pid`; empty when it is not in the snapshot.
  const std::string& comm(pid_t pid) const;
};

// Facts about processes. On failure every operation but `session` answers
// with nothing; a process that ends between two calls simply yields empty
// results. One instance serves one thread at a time.
class System {
 public:
  virtual ~System() = default;

  // The process's arguments.
  virtual std::vector<std::string> commandLine(pid_t pid) = 0;
  // The process's working folder.
  virtual std::string directory(pid_t pid) = 0;
  // The process's environment; the first value of a repeated name wins.
  virtual std::map<std::string, std::string> environ(pid_t pid) = 0;
  // The mount table, longest mount point first.
  virtual Mounts mounts() = 0;
  // Paths of the files the process holds open, in descriptor order.
  virtual std::vector<std::string> openFiles(pid_t pid) = 0;
  // The TCP ports the snapshot's processes listen on, by port number.
  virtual std::vector<Port> ports(const Snapshot& snapshot) = 0;
  // The processes of the shell's session on the shell's terminal. Fails with
  // missingShell() when the shell does not exist, is a zombie or has no session.
  virtual base::Result<std::map<pid_t, Process>> session(pid_t shell) = 0;
};

// "paneinfo: shell <pid>: no such process"; its cause carries ESRCH, which
// callers test with findCode(ESRCH).
base::Error missingShell(pid_t shell);

}  // namespace norvo::paneinfo
