// The agent pointer: a keeper's ".agent" link to the SSH agent of whoever is
// attached now.
//
// A shell started with an agent link has SSH_AUTH_SOCK naming the keeper's
// ".agent" file, which stays the same for the shell's life, while `attach
// --agent` points it at the agent socket of the SSH connection it runs under
// and takes it away when that connection ends. Changes are serialised between
// processes by an advisory lock on the ".agentlock" file, and the link is
// replaced by rename, so a reader never finds it missing while it moves.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"

namespace norvo::keeper {

// Points the agent link of the keeper at `socket` to `agentSocket`. Fails
// when the keeper's socket does not exist (the keeper is gone) or the lock or
// link cannot be made.
[[nodiscard]] base::Status pointAgent(const std::string& socket, const std::string& agentSocket);

// Removes the agent link, but only while it still points at `agentSocket`: a
// later attach may have pointed it elsewhere.
[[nodiscard]] base::Status unpointAgent(const std::string& socket, const std::string& agentSocket);

// Removes the link and its lock file, without the lock: the keeper is gone.
void removeAgent(const std::string& socket);

// Runs `change` with the path of the agent link while holding the keeper's
// agent lock; fails before locking when the keeper's socket does not exist.
[[nodiscard]] base::Status withAgentLock(const std::string& socket,
                                         const std::function<base::Status(const std::string& link)>& change);

}  // namespace norvo::keeper
