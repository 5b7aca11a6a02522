// The host services' subcommands: `page`, `mcp`, `push`, `pages-relay` and
// `serial-ports`. Their arguments are checked here; the services themselves
// are not part of this build yet, so each ends with a plain failure; only
// the list of serial ports answers.
#include "base/quote.h"
#include "engine/cmd/tovrel-keeper/command_line.h"
#include "engine/cmd/tovrel-keeper/output.h"
#include "engine/host/console/found.h"

#include <cstdio>

namespace norvo::tovrelkeeper {
namespace {

constexpr const char* kNoPages = "pages are not available in this build of the keeper";
constexpr const char* kNoPush = "push registrations are not available in this build of the keeper";

// Whatever needs the keepers folder fails first on it.
int withFolder(std::string_view sub, const char* unavailable) {
  if (auto folder = keepersFolder(); !folder) return failWith(sub, folder.error().text());
  return failWith(sub, unavailable);
}

// `push` speaks for itself: its lines start with "push:" alone.
int pushFails(std::string_view message) {
  std::fprintf(stderr, "push: %.*s\n", static_cast<int>(message.size()), message.data());
  return 1;
}

}  // namespace

int pageCommand(const std::vector<std::string>&) { return withFolder("page", kNoPages); }

int mcpCommand() { return withFolder("mcp", kNoPages); }

int pagesRelayCommand(const std::vector<std::string>&) { return withFolder("pages-relay", kNoPages); }

int pushCommand(const std::vector<std::string>& args) {
  if (args.empty()) return pushFails(kPushUsage);
  const std::string& verb = args[0];
  if (verb == "remove" && args.size() != 2) return pushFails(kPushRemoveUsage);
  if (verb != "add" && verb != "remove" && verb != "list") return pushFails("unknown command " + base::quote(verb));
  return pushFails(kNoPush);
}

int serialPortsCommand() {
  base::OrderedJson list = base::OrderedJson::array();
  for (const console::Found& f : console::ports()) list.push_back(console::toJson(f));
  base::OrderedJson answer = base::OrderedJson::object();
  answer["ports"] = std::move(list);
  writeAnswer(answer);
  return 0;
}

}  // namespace norvo::tovrelkeeper
