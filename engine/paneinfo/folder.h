// Which folder to show for a pane: the one the shell reported (through its
// working-directory marks) or the one the front program actually works in.
#pragma once

#include <string>

#include "engine/paneinfo/mounts.h"

namespace norvo::paneinfo {

// The reported folder while it is the same file as the actual one, so the
// shell's own spelling (a path through a symbolic link) is kept; else the
// actual folder. Folders on network file systems are never examined: the
// actual one is shown.
std::string whereFolder(const std::string& reported, const std::string& actual, const Mounts& mounts);

}  // namespace norvo::paneinfo
