// The agent pointer: base + ".agent", a symbolic link through which a kept
// shell reaches the SSH agent of whichever connection relays it now.
//
// A shell started for a client that forwards an agent is given the link's
// path as SSH_AUTH_SOCK once, for its whole life; each `attach` that
// forwards an agent points the link at its own agent socket while it relays
// and takes it away afterwards. Changes are serialised between processes by
// an advisory lock on base + ".agentlock", and the link is replaced by
// rename, so a reader never finds it missing while it is re-pointed.
#pragma once

#include <string>

#include "base/error.h"

namespace norvo::keeper {

// Points the agent link of the keeper at `socket` to `agentSocket`. Fails
// when the keeper's socket does not exist.
[[nodiscard]] base::Status pointAgent(const std::string& socket, const std::string& agentSocket);

// Removes the agent link, but only while it still points at `agentSocket`:
// a later attach that re-pointed it is not undone by an earlier one ending.
[[nodiscard]] base::Status unpointAgent(const std::string& socket, const std::string& agentSocket);

// Removes the link and its lock file, without the lock (the keeper is gone).
void removeAgent(const std::string& socket);

}  // namespace norvo::keeper
