// TerminalDrop: the quoting that turns the paths of dropped files into text
// a shell reads back as the same paths, typed into the terminal as input.
//
// A name without control characters gets a backslash before each of the
// shell's special characters. A name with control characters cannot be
// typed as it stands: the shell's line editor acts on those bytes before
// any quoting is read (Ctrl-U erases the line, a carriage return runs it).
// Such a name is written in single quotes, and each byte of each control
// character as an ANSI-C `$'\NNN'` piece between the quoted parts, so no
// raw control byte ever reaches the shell. bash, zsh and ksh read that back
// exactly; dash and fish read a wrong name, never a command. Bytes that are
// not UTF-8 are written the same way. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvo::terminalkit {

struct TerminalDrop {
  // One path quoted for a POSIX shell; an empty path gives an empty text.
  static std::string escape(std::string_view path);
  // Each path quoted and followed by one space, in the order given.
  static std::string escapedPaths(const std::vector<std::string>& paths);
};

}  // namespace norvo::terminalkit
