// Pane information: what runs in a kept shell now.
//
// Given the shell's process and the folder the shell last reported, a Reader
// finds the program in front of the shell's terminal, the folder it works in
// and that folder's git branch, the TCP ports the shell's processes listen
// on, the host of an ssh client in front, and a command that resumes a
// coding agent's conversation. Facts that cannot be had leave their field
// empty; only a shell that cannot be found fails the read.
//
// A Reader reuses buffers and is for one thread at a time. It keeps a branch
// cache, so a long-lived Reader (the keeper's poller) makes polls cheap.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "base/error.h"
#include "engine/paneinfo/branches.h"
#include "engine/paneinfo/ports.h"
#include "engine/paneinfo/system.h"

namespace norvo::paneinfo {

// The answer of one read.
struct Info {
  std::string program;     // text of the front program; for the shell itself only its name
  pid_t programPid = 0;    // the front process (the shell's own when it is in front)
  std::string directory;   // the folder the front program works in
  std::string branch;      // git branch of that folder; empty outside a repository
  std::vector<Port> ports; // by port number ascending
  std::string remote;      // host of an ssh client in front
  std::string resume;      // shell command that resumes the front agent's conversation

  bool operator==(const Info&) const = default;
};

class Reader {
 public:
  // Reads this machine, with a new branch cache.
  Reader();
  // Reads through `sys`, sharing `branches`.
  Reader(std::unique_ptr<System> sys, std::shared_ptr<Branches> branches);

  // What runs in the shell `shell`, whose last reported folder is `reported`.
  // Fails only as System::session does (the shell is gone or unreadable).
  base::Result<Info> read(pid_t shell, const std::string& reported);

 private:
  std::unique_ptr<System> sys_;
  std::shared_ptr<Branches> branches_;
};

}  // namespace norvo::paneinfo
