// What a title reads of a shell, and the text rules shared by desk and tab
// titles. The window model fills ShellFacts from a terminal handle, so the
// desk model needs nothing of the session.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace norvo::desks {

// The app's name as the user sees it; the build sets it.
inline constexpr std::string_view kAppDisplayName = NORVO_APP_DISPLAY_NAME;

// The separator between the parts of a title: a space, a middle dot, a space.
inline constexpr std::string_view kTitleSeparator = " \u00b7 ";

struct ShellFacts {
  bool remote = false;        // an SSH or telnet terminal
  bool console = false;       // a serial or telnet console
  std::string hostLabel;      // the far end as "user@host:port"; empty here
  std::string folder;         // the keeper's reported folder, else the shell's own
  std::string tildeFolder;    // `folder` in tilde form against its home (the host's for a remote shell)
  std::string title;          // the terminal's title
  std::string program;        // the foreground program the keeper reports
};

// The program names that count as a plain shell, compared exactly.
const std::set<std::string, std::less<>>& shellProgramNames();

// The last component of a path: "norvo" of "~/src/norvo", "~" of "~", "/"
// of "/"; trailing slashes do not count.
std::string lastPathComponent(std::string_view path);

}  // namespace norvo::desks
