// Choosing the subcommand and checking the number of its arguments.
#include "engine/cmd/tovrel-keeper/command_line.h"

#include <cstdio>

#include "engine/host/push/sender.h"
#include "engine/keeper/folder.h"
#include "engine/keeper/keeper.h"

namespace norvo::tovrelkeeper {
namespace {

int usage() {
  // The text is a view with its own length, so the length is passed along instead of relying on a
  // closing null. The 2 returned sets a wrong call apart from success.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(kUsage.size()), kUsage.data());
  return 2;
}

int version() {
  std::printf("tovrel-keeper %.*s\n", static_cast<int>(buildName().size()), buildName().data());
  return 0;
}

}  // namespace

base::Result<std::string> keepersFolder() { return keeper::kKeeperPlace.dir(); }

int run(int argc, char** argv) {
  // Must come before the argument list is built, which starts at argv + 2 and needs at least two
  // entries.
  if (argc < 2) return usage();
  const std::string_view sub = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  const std::string_view argv0 = argv[0] != nullptr ? argv[0] : "";

  if (sub == "start") return startCommand(argv0);
  if (sub == "attach") {
    // The flag counts only in second place: `attach X --agent` passes, while `attach --agent X`
    // prints the usage.
    if (args.size() == 1 || (args.size() == 2 && args[1] == "--agent")) return attachCommand(args);
    return usage();
  }
  if (sub == "join") return args.size() == 1 ? joinCommand(args) : usage();
  if (sub == "list") return listCommand();
  if (sub == "builds") return buildsCommand();
  if (sub == "keep") return keeper::run(push::observer(std::string(buildName())));
  // Here, as for push, serial and telnet, the arguments go on unchecked, so their number is the
  // subcommand's own concern.
  if (sub == "page") return pageCommand(args);
  if (sub == "mcp") return mcpCommand();
  if (sub == "push") return pushCommand(args);
  if (sub == "pages-relay") return args.size() == 1 ? pagesRelayCommand(args) : usage();
  if (sub == "serial-ports") return serialPortsCommand();
  if (sub == "serial") return serialCommand(args);
  if (sub == "telnet") return telnetCommand(args);
  if (sub == "version") return version();
  return usage();
}

}  // namespace norvo::tovrelkeeper
