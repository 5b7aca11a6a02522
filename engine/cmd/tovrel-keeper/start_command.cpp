// `start`: a keeper for a new shell, described by a request on standard input.
#include <unistd.h>

#include <map>

#include "engine/cmd/tovrel-keeper/command_line.h"
#include "engine/cmd/tovrel-keeper/output.h"
#include "engine/host/hostkeeper/hostkeeper.h"
#include "engine/keeper/client_start.h"
#include "engine/keeper/json_input.h"
#include "engine/keeper/keeper.h"
#include "engine/keeper/state_files.h"
#include "engine/termhost/launch/launch.h"

extern char** environ;

namespace norvo::tovrelkeeper {
namespace {

// One JSON object from standard input; like a stream decoder it does not
// wait for the end of the input once the object is complete. Read without
// iostreams: their set-up at start would cost every keeper pages of its own.
base::Result<hostkeeper::StartRequest> readRequest() {
  NORVO_ASSIGN_OR_RETURN(const std::string text, keeper::readObjectText(STDIN_FILENO));
  base::Json j = base::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return base::fail(keeper::parseErrorText(text));
  return hostkeeper::startRequestFrom(j);
}

std::vector<std::string> ownEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

// The variables the shell gets on top of the launch environment. The request
// comes first so that it cannot make the shell name another keeper.
std::map<std::string, std::string> extraEnvironment(const hostkeeper::StartRequest& request, const std::string& id,
                                                    const std::string& socket) {
  std::map<std::string, std::string> extra;
  if (const char* runtime = std::getenv("TOVREL_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0')
    extra["TOVREL_RUNTIME_DIR"] = runtime;
  for (const auto& [name, value] : request.env) extra[name] = value;
  extra["TOVREL_KEEPER_ID"] = id;
  if (request.agent) extra["SSH_AUTH_SOCK"] = keeper::agentPath(socket);
  return extra;
}

base::Result<std::string> startKeeper(std::string_view argv0) {
  auto request = readRequest();
  if (!request) return base::fail("reading the request: " + request.error().text());
  NORVO_ASSIGN_OR_RETURN(const std::string folder, keepersFolder());
  NORVO_ASSIGN_OR_RETURN(const std::string self, ownPath(argv0));
  NORVO_ASSIGN_OR_RETURN(const std::string id, keeper::newId());
  const std::string socket = keeper::socketPath(folder, id);

  termhost::Launch launch;
  launch.argv = hostkeeper::keeperProgram(request->argv, self);
  launch.dir = request->dir;
  launch.env = ownEnvironment();
  launch.termProgram = request->termProgram;
  launch.extra = extraEnvironment(*request, id, socket);
  if (request->shellIntegration) launch.integrationDir = hostkeeper::programDir(self) + "/shell-integration";
  NORVO_ASSIGN_OR_RETURN(termhost::Program program, termhost::prepare(launch));

  keeper::Config config;
  config.socket = socket;
  config.keeperId = id;
  config.path = std::move(program.path);
  config.argv = std::move(program.argv);
  config.dir = std::move(program.dir);
  config.env = std::move(program.env);
  config.columns = request->columns;
  config.rows = request->rows;
  config.meta = std::move(request->meta);
  config.build = std::string(buildName());
  NORVO_ASSIGN_OR_RETURN(auto conn, keeper::start({self, "keep"}, config, keeper::kStartTimeout));
  // The keeper stays; only this holder connection goes, without a word, so
  // the keeper waits for the client that attaches next.
  conn->close();
  return id;
}

}  // namespace

int startCommand(std::string_view argv0) {
  hostkeeper::StartAnswer answer;
  if (auto id = startKeeper(argv0)) answer.keeperId = std::move(*id);
  else answer.error = id.error().text();
  writeAnswer(hostkeeper::toJson(answer));
  return answer.error.empty() ? 0 : 1;
}

}  // namespace norvo::tovrelkeeper
