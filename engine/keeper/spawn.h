// Starting the kept program on a new pseudo-terminal.
//
// The program is cut loose from the keeper: it leads a new session whose
// controlling terminal is the pseudo-terminal's slave side, starts with an
// empty signal mask and every catchable signal at its default action (so an
// ignored SIGPIPE or a blocked SIGTERM of the keeper does not leak into a
// shell), and inherits no descriptor but 0, 1 and 2.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/keeper/frame.h"
#include "engine/keeper/unique_fd.h"

namespace norvo::keeper {

struct PtyLaunch {
  std::string path;               // the program file, already resolved
  std::vector<std::string> argv;  // name first; empty: the path alone
  std::string dir;                // working folder; empty: the keeper's own
  std::optional<std::vector<std::string>> env;  // NAME=value; absent: the keeper's environment
  TermSize size;
};

struct PtyProcess {
  UniqueFd master;  // the pseudo-terminal's master side, close-on-exec
  pid_t pid = -1;   // also the program's session and process group
};

// Fails with "posix_spawn <path>: <system error>", or with the pseudo-terminal call that failed.
[[nodiscard]] base::Result<PtyProcess> spawnOnPty(const PtyLaunch& launch);

}  // namespace norvo::keeper
