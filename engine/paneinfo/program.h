// How a process's command line is shown to the user.
//
// The first word loses its folder and a login shell's leading "-"; a script
// installed in a "bin" folder and run by an interpreter shows under its own
// name ("node /usr/local/bin/claude" is "claude"). Texts are cut to
// kMaxProgram characters so a long command line cannot swamp a tab.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvo::paneinfo {

// Characters (Unicode code points) of a program text, the ellipsis included.
inline constexpr std::size_t kMaxProgram = 120;

// The last element of a slash-separated path ("/usr/bin/vim" gives "vim").
std::string_view baseName(std::string_view path);

// The words to show for a command line; `comm` stands in when it is empty.
std::vector<std::string> displayArgs(const std::vector<std::string>& args, const std::string& comm);

// The display words joined with blanks, cut to kMaxProgram characters.
std::string programText(const std::vector<std::string>& args, const std::string& comm);

// The first display word: the name of a process that holds a port.
std::string processName(const std::vector<std::string>& args, const std::string& comm);

}  // namespace norvo::paneinfo
