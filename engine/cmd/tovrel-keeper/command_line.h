// The command line of tovrel-keeper: one program, one subcommand per way it
// is started.
//
//   start            a keeper for a new shell on this host (over SSH)
//   attach / join    carry keeper frames between standard input and output
//                    and a keeper's holder or join socket (over SSH)
//   list / builds    this host's keepers and keeper builds, as JSON (over SSH)
//   keep             the keeper itself, started by `start` and by the core
//   page / mcp       for coding agents in a kept shell
//   push / pages-relay / serial-ports   host services (over SSH)
//   serial / telnet  a console as the program of a terminal
//   version          the build name
//
// `start`, `list` and `builds` answer with one JSON object on one line and
// put their failures inside it. Every other subcommand reports a failure as
// one line on standard error: "tovrel-keeper <subcommand>: <message>".
// Exit statuses: 0 done, 1 failed, 2 usage error or unusable setting, 3 a
// keeper that cannot be joined.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/host/console/port.h"

namespace norvo::tovrelkeeper {

inline constexpr std::string_view kUsage =
    "usage: tovrel-keeper start | attach <id> [--agent] | join <id> | list | version | builds | keep | "
    "page <command> | mcp | serial [options] <device> | telnet <host> [port] | serial-ports";
inline constexpr std::string_view kSerialUsage =
    "usage: tovrel-keeper serial [--speed N] [--data N] [--parity P] [--stop N] [--flow F] <device>";
inline constexpr std::string_view kTelnetUsage = "usage: tovrel-keeper telnet <host> [port]";
inline constexpr const char* kNoExecutablePath = "cannot find executable path";


// The name of this build, such as "0.1.0+12.4f7a2c9e".
std::string_view buildName();

// Runs the subcommand named by argv[1] and returns the exit status.
int run(int argc, char** argv);

// The keepers folder of every subcommand that needs one: TOVREL_RUNTIME_DIR
// when set and not empty, else the user's keepers folder; made and checked
// to be private.
[[nodiscard]] base::Result<std::string> keepersFolder();

// This program's own file: the running executable, or the start-up path
// `argv0` joined to the working folder. kNoExecutablePath when unknown.
[[nodiscard]] base::Result<std::string> ownPath(std::string_view argv0);

// The subcommands, each given the arguments after its name.
int startCommand(std::string_view argv0);
int attachCommand(const std::vector<std::string>& args);
int joinCommand(const std::vector<std::string>& args);
int listCommand();
int buildsCommand();
int pageCommand(const std::vector<std::string>& args);
int mcpCommand();
int pushCommand(const std::vector<std::string>& args);
int pagesRelayCommand(const std::vector<std::string>& args);
int serialPortsCommand();
int serialCommand(const std::vector<std::string>& args);
int telnetCommand(const std::vector<std::string>& args);

// Carries bytes between standard input and output and the Unix socket at
// `socketPath` until either side ends; the error names keeper `id` when the
// socket cannot be reached.
[[nodiscard]] base::Status relay(const std::string& socketPath, const std::string& id, int in = 0, int out = 1);

// The serial settings and device in `args`, options first ("-speed 9600",
// "--speed=9600", "--" ends them). `complaint` is the option parser's own
// line about a bad option, "" when the options parsed; `ok` is false also
// when not exactly one device follows them.
struct SerialArgs {
  bool ok = false;
  bool showOptions = false;  // a bad option or a request for help: list the options
  std::string complaint;
  console::Port port;
};
SerialArgs parseSerialArgs(const std::vector<std::string>& args);
// The option listing printed after a bad option.
std::string serialOptionHelp();

// Whether `text` is a decimal port number from 1 to 65535 (leading zeros allowed).
bool isPortNumber(std::string_view text);
// The address to dial: "host:port", or "[host]:port" for a host holding ":".
std::string dialAddress(std::string_view host, std::string_view port);

}  // namespace norvo::tovrelkeeper
