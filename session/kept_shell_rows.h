// The texts of one row of the sheet that lists the shells kept on a host:
// the shell's name, its details (folder and running time) and who holds it.
#pragma once

#include <string>
#include <string_view>

#include "session/terminal_handle.h"

namespace norvo::session {

// The program, else the title, else the last component of the folder.
std::string keptShellName(const tv1::KeptTerminal& kept);
// The folder from the host's home and the time since the start, those
// known, " · " apart.
std::string keptShellDetails(const tv1::KeptTerminal& kept, std::string_view home, TimePoint now);
// The end signal or "exit n", "open here", "in " + the holder, "at prompt"
// for a plain shell, else nothing.
std::string keptHolderText(const tv1::KeptTerminal& kept, bool heldHere, std::string_view holderName);

}  // namespace norvo::session
