// The launch of a shell in a keeper: which program runs, with which arguments,
// in which folder and with which environment.
//
// prepare() builds the environment from a short list of session variables of
// the caller's environment, the terminal's own variables and the variables the
// request adds, and makes it name an installed UTF-8 locale unless the request
// sets a locale itself. Without a program it starts the user's login shell as
// a login shell ("-bash"), with shell integration when an integration folder
// is given. The core calls it for shells on this computer and the keeper
// program's `start` for shells on a host; both hand the Program to the
// keeper's start configuration.
//
// Environment lists hold "key=value" entries; the key of an entry is the text
// before its first "=", and an entry without "=" is its own key.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace norvo::termhost {

// What the caller asks for.
struct Launch {
  std::vector<std::string> argv;             // program and arguments; empty: the login shell
  std::string dir;                           // working folder; empty: the home folder
  std::vector<std::string> env;              // caller's environment (only session variables are taken)
  std::string termProgram;                   // TERM_PROGRAM; empty leaves it out
  std::map<std::string, std::string> extra;  // variables the request adds or overrides
  std::string integrationDir;                // shell-integration folder; empty: no integration
};

// What to start.
struct Program {
  std::string path;               // the program file
  std::vector<std::string> argv;  // the first is the name the program sees
  std::string dir;
  std::vector<std::string> env;
};

// Works out the program to start. Fails only when an asked-for program is not
// found ("<name>: not found in PATH"); a missing home folder, a failed account
// lookup or a failed integration install fall back to the plain defaults.
[[nodiscard]] base::Result<Program> prepare(const Launch& launch);

// The login shell `shell` as a Program: argv is "-" and the shell's file
// name, with integration from `integrationDir` injected when that is not
// empty and the scripts install. Folder left empty. prepare() uses it with the
// account's shell; callers that choose the shell themselves may too.
Program loginProgram(const std::string& shell, const std::string& integrationDir, std::vector<std::string> env,
                     const std::string& home);

// The shell's environment: the caller's session variables, then TERM,
// COLORTERM and TERM_PROGRAM, then the extra entries in byte order of their
// keys. Extra keys replace the others. When the result's locale is not an
// installed UTF-8 locale, the caller's LANG, LC_ALL and LC_CTYPE go and
// "LANG=C.UTF-8" is added, unless the extra map names a locale itself.
std::vector<std::string> terminalEnv(const std::vector<std::string>& env, std::string_view termProgram,
                                     const std::map<std::string, std::string>& extra);

// Whether a variable of the caller's environment is passed on to a shell.
bool sessionVariable(std::string_view key);

// The user's shell: the account's when it is executable, else SHELL of `env`
// when executable, else "/bin/sh".
std::string loginShell(const std::vector<std::string>& env);

// `name` when it holds "/" (unchecked); else the first executable file of that
// name in the folders of PATH in `env` (an empty element is the working
// folder).
[[nodiscard]] base::Result<std::string> lookPath(std::string_view name, const std::vector<std::string>& env);

// The value of `key`, the last entry winning; "" when none.
std::string lookupEnv(const std::vector<std::string>& env, std::string_view key);

// Whether the first of LC_ALL, LC_CTYPE and LANG with a value names UTF-8
// ("utf-8" or "utf8" in any case) and is installed here.
bool localeIsUTF8(const std::vector<std::string>& env);

// `env` without the entries of `keys`, order kept.
std::vector<std::string> removeKeys(const std::vector<std::string>& env, const std::vector<std::string_view>& keys);

// A file (links followed) that is not a folder and has an execute bit.
bool isExecutable(const std::string& path);

// The shell and home folder of the account entry of the real user id; "" when
// there is none. Read through the C library, or from /etc/passwd where the
// library's account lookup is not available (the statically linked keeper).
std::string userShell();
std::string userHome();

namespace detail {
// loginShell with the account's shell given.
std::string pickShell(const std::string& accountShell, const std::vector<std::string>& env);
}  // namespace detail

}  // namespace norvo::termhost
