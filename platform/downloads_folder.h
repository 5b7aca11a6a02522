// This computer's Downloads folder, as the core's start message, the files
// pane and web pages name it.
#pragma once

#include <string>
#include <string_view>

namespace norvo::platform {

// "Downloads" in the demo "home" in demo mode; else the user's choice,
// XDG_DOWNLOAD_DIR of ${XDG_CONFIG_HOME:-~/.config}/user-dirs.dirs (as
// `xdg-user-dir DOWNLOAD` reads it), else "Downloads" in the home folder.
// The folder is not made.
std::string downloadsFolder();

// The user's Downloads folder: XDG_DOWNLOAD_DIR of `userDirs` (the text of
// user-dirs.dirs, "$HOME" expanded to `home`), else "<home>/Downloads".
std::string downloadsFolderFor(const std::string& home, std::string_view userDirs);

}  // namespace norvo::platform
