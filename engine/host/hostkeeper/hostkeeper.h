// What the keeper program tells a client about a host as a whole, and the
// records its `start` reads and answers.
//
// Keeper builds on a host live in one folder per build, named by the build
// name, inside ".local/share/tovrel" of the user's home folder:
//
//   ~/.local/share/tovrel/0.1.0+12.4f7a2c9e/tovrel-keeper
//   ~/.local/share/tovrel/0.1.0+12.4f7a2c9e/shell-integration/...
//
// A build is "in use" while a live keeper says it was started from it or a
// process of the user runs a program file inside its folder; an installer
// removes only builds not in use.
//
// Every answer is one JSON object on one line, its keys in a fixed order;
// keys marked "omitted when empty" are left out for "", false, 0 or [].
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "engine/keeper/records.h"
#include "engine/keeper/state_files.h"

namespace norvo::hostkeeper {

// The exit status of `join` for a keeper whose build has no join socket.
inline constexpr int kExitCannotJoin = 3;

// What `start` reads on its standard input. Every key may be missing; keys
// not listed are ignored, a listed key of the wrong type fails the read.
struct StartRequest {
  std::vector<std::string> argv;            // "argv"; empty: the user's login shell
  std::string dir;                          // "dir"; empty: the home folder
  std::map<std::string, std::string> env;   // "env": variables to add
  std::string termProgram;                  // "term_program"
  bool shellIntegration = false;            // "shell_integration"
  bool agent = false;                       // "agent": SSH_AUTH_SOCK names the keeper's agent link
  std::int64_t columns = 0;                 // "columns"
  std::int64_t rows = 0;                    // "rows"
  keeper::Meta meta;                        // "meta", always written
};

[[nodiscard]] base::Result<StartRequest> startRequestFrom(const base::Json& j);
base::OrderedJson toJson(const StartRequest& r);

// The answer of `start`: exactly one of the two.
struct StartAnswer {
  std::string keeperId;  // "keeper_id"
  std::string error;     // "error"
};
base::OrderedJson toJson(const StartAnswer& a);

// A live keeper in `list`: its description's keys, then "program" (omitted
// when empty), the program in front of the kept shell.
struct Listed {
  keeper::Description description;
  std::string program;
};

// The answer of `list`.
struct ListAnswer {
  std::string boot;                 // "boot": the boot identifier, "" when unknown; always written
  std::vector<Listed> keepers;      // "keepers"; always written
  std::string error;                // omitted when empty
  std::string home;                 // omitted when empty
  std::vector<keeper::End> ended;   // omitted when empty
};
base::OrderedJson toJson(const Listed& l);
base::OrderedJson toJson(const ListAnswer& a);

// The answer of `builds`.
struct BuildsAnswer {
  std::vector<std::string> builds;  // always written
  std::string error;                // omitted when empty
};
base::OrderedJson toJson(const BuildsAnswer& a);

// The live keepers of `folder` with their front programs, the keepers that
// ended, this boot's identifier and the home folder. Never fails: what cannot
// be read is left out.
ListAnswer listFolder(const std::string& folder);

// The sorted build names in use: named by live keepers of `folder` or holding
// a program file that one of the user's processes runs.
BuildsAnswer buildsInUse(const std::string& folder);

// The folder of the keeper build whose program is at `programPath`: the
// program's own folder, or the folder holding an application bundle
// ("X.app/Contents/MacOS/program") when it runs inside one.
std::string programDir(std::string_view programPath);

// The folder of keeper builds: ".local/share/tovrel" in `home`.
std::string programs(std::string_view home);

// The build that `path` lies in (a plain name right below programs(home)
// with more of the path after it); empty when none.
std::string buildOf(std::string_view home, std::string_view path);

// Whether `text` is a non-empty run of ASCII letters, digits, ".", "_", "+" and "-".
bool isPlain(std::string_view text);

// `argv` with a first element of exactly "tovrel-keeper" replaced by
// `ownPath`, so that a kept shell can run this same program.
std::vector<std::string> keeperProgram(std::vector<std::string> argv, const std::string& ownPath);

}  // namespace norvo::hostkeeper
