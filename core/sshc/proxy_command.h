// A hop's ProxyCommand as the hop's transport: the user's shell runs
// "exec <command>" with one end of a socketpair as its standard input and
// output and /dev/null as its standard error. The command outlives the
// request that started it; closing the transport kills it (SIGKILL), and a
// thread of the transport's own reaps it. Signals go through a pidfd, so a
// reaped process's number reused by another is never hit.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "core/sshc/pump.h"

namespace norvo::sshc {

// Starts `command` with `shell` ("/bin/sh" when empty). Fails when the
// socketpair cannot be made or the shell cannot be started.
[[nodiscard]] base::Result<std::unique_ptr<Transport>> proxyCommand(const std::string& command, std::string shell);

}  // namespace norvo::sshc
