// The keepers folder: the one private folder in which all keepers of one
// user on this machine leave their sockets and state files.
//
// A `Place` names it: the folder an override variable holds when that is set,
// else `${XDG_STATE_HOME:-~/.local/state}/<app name in lower case>/keepers`.
// Every folder on the way that this code creates gets mode 0700, and the last
// two are judged private before use: an existing folder is never repaired,
// only refused, since a keeper's sockets give whoever reaches them the shell.
#pragma once

#include <string>

#include "base/error.h"

namespace norvo::keeper {

struct Place {
  std::string tempName;        // plays no part in where the folder is
  std::string appSupportName;  // "Tovrel" names ~/.local/state/tovrel
  std::string override;        // an environment variable that names the folder outright, or empty

  // The keepers folder, created where missing and judged private.
  [[nodiscard]] base::Result<std::string> dir() const;
};

// The keeper program's place; the core names its own.
inline const Place kKeeperPlace{"tovrel", "Tovrel", "TOVREL_RUNTIME_DIR"};

// Creates `folder` (mode 0700) when missing and fails unless it is a real
// folder, owned by this user, that group and others cannot reach.
[[nodiscard]] base::Status ensurePrivateDir(const std::string& folder);

// ensurePrivateDir, and fails too when another user could move the folder
// away: when a folder above it, up to the user's home (or up to "/" for a
// folder outside the home), belongs to another user than this one or root,
// or can be written by group or others and is not a sticky folder of root's.
[[nodiscard]] base::Status ensureKeepersDir(const std::string& folder);

// The user's home folder: $HOME, else the password file's entry for this user.
[[nodiscard]] base::Result<std::string> homeDir();

}  // namespace norvo::keeper
