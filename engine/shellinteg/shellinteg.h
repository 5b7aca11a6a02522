// Shell integration: scripts that make an interactive bash, zsh or fish mark
// its prompts and commands with OSC 133 and report its folder with OSC 7,
// without any change to the user's own files.
//
// The scripts are built into the program. install() writes them into an
// integration folder; inject() changes a login shell's arguments and
// environment so that the shell reads them before the user's startup files:
//
//   bash  started as "-bash --posix" with ENV naming bash/tovrel.bash, which
//         leaves POSIX mode and reads the login files bash would have read
//   zsh   ZDOTDIR names the folder zsh/, whose .zshenv hands ZDOTDIR back and
//         chains to the user's .zshenv
//   fish  the integration folder goes first in XDG_DATA_DIRS, so fish reads
//         fish/vendor_conf.d/tovrel.fish, which takes it out again
//
// Marks printed (ESC ] ... BEL; aid is the shell's process id, so that marks
// of a shell nested inside can be told apart):
//   133;A;aid=<pid>             prompt start
//   133;B                       prompt end (bash and zsh)
//   133;C;aid=<pid>;...         command start, before the command runs
//   133;D;<status>;aid=<pid>    command end
//   7;file://<host><path>       working folder, percent-encoded byte by byte
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace norvo::shellinteg {

// The file inside an integration folder that marks the folder as made by
// install(); only a folder marked so is cleared of entries that are not ours.
inline constexpr std::string_view kOwnerMark = ".tovrel-shell-integration";

// Writes the scripts into `dir` (an absolute path; made with its parents when
// missing). Files that already hold the right bytes are left alone; others are
// replaced through a temporary sibling of a name of its own. In a folder that
// install() made (or found empty) and marked, every other entry is removed, so
// files of another build and stale temporary files disappear (one changed in
// the last minute is another install's, and stays); a folder found holding
// foreign files is written to but never cleared. Stops at the first error.
[[nodiscard]] base::Status install(const std::string& dir);

// What inject() gives back.
struct Injection {
  std::vector<std::string> args;
  std::vector<std::string> env;
  bool injected = false;
};

// Makes a login shell (exactly one argument, starting with "-") of bash, zsh or
// fish load the scripts in `dir`. Anything else comes back unchanged with
// `injected` false, as does a zsh whose user has no zsh startup files. New
// environment entries are appended; entries they replace are removed first.
Injection inject(std::string_view dir, std::string_view shellPath, std::vector<std::string> args,
                 std::string_view home, std::vector<std::string> env);

// The value of `name` in an environment list ("name=value" entries), searched
// from the last entry backwards; nothing when no entry sets it.
std::optional<std::string> lookup(const std::vector<std::string>& env, std::string_view name);

// The environment without every entry whose name (the text before the first
// "=", or the whole entry) is one of `names`; order kept.
std::vector<std::string> withoutKeys(const std::vector<std::string>& env,
                                     const std::vector<std::string_view>& names);

// Whether the user has a zsh startup file (.zshenv, .zprofile, .zshrc or
// .zlogin) in `zdotdir`, or in `home` when `zdotdir` is empty.
bool hasZshFiles(std::string_view zdotdir, std::string_view home);

}  // namespace norvo::shellinteg
