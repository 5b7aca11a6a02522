// Shells on this device, each held by a keeper of its own so that it
// outlives the app. An open either starts a new keeper from the program the
// app carries, or connects to a running one to adopt it (become its holder)
// or to watch it; then the connection is attached to the terminal.
//
// The dispatcher only checks the request; starting or reaching the keeper
// (up to the keeper start's time limit) runs in a task of its own, which
// attaches the terminal itself and then hands the end of the open back to
// the dispatcher.
#include <fmt/format.h>

#include "core/bus/core.h"
#include "core/bus/keeper_end.h"
#include "core/bus/kept.h"
#include "core/bus/output_settings.h"
#include "engine/keeper/client_start.h"
#include "engine/keeper/folder.h"
#include "engine/keeper/listing.h"
#include "engine/termhost/keeper_link.h"
#include "engine/termhost/launch/launch.h"
#include "engine/termhost/launch/locale.h"

namespace norvo::bus {

using core::v1::AppToCore;

void registerLocalHandlers(HandlerTable& table) {
  table.on(AppToCore::kOpenLocal, Runs::kDispatcher, &AppToCore::open_local, &Core::onOpenLocal);
}

void Core::onOpenLocal(const terminal::v1::TerminalOpen& message) {
  const std::uint64_t id = message.terminal_id();
  wantSize(id, message.columns(), message.rows());
  std::shared_ptr<const core::v1::Start> start;
  std::string keepersDir;
  std::string localErr;
  {
    std::lock_guard lock(mu_);
    start = start_;
    keepersDir = keepersDir_;
    localErr = localErr_;
  }
  if (!beginOpen(id)) return;
  if (!start) return openFailed(id, "the core was not started");
  if (!localErr.empty()) return openFailed(id, localErr);
  auto triggers = compileTriggers(message.triggers());
  if (!triggers) return openFailed(id, triggers.error().text());
  auto started = startTask([this, start = std::move(start), keepersDir = std::move(keepersDir), open = message,
                             triggers = std::move(*triggers)]() mutable {
    openLocalTask(std::move(start), std::move(keepersDir), std::move(open), std::move(triggers));
  });
  if (!started) openFailed(id, started.error().text());
}

void Core::openLocalTask(std::shared_ptr<const core::v1::Start> start, std::string keepersDir,
                         terminal::v1::TerminalOpen open, std::vector<term::Trigger> triggers) {
  const std::uint64_t id = open.terminal_id();
  auto conn = localConn(*start, keepersDir, open);
  if (!conn) {
    if (!open.adopt().empty()) reportKeeperGone(id, keepersDir, open.adopt());
    openFailed(id, conn.error().text());
    return;
  }
  Attachment attachment;
  attachment.info = termhost::takeKeeperInfo(**conn);
  attachment.keeperID = (*conn)->hello().keeperId;
  attachment.link = std::make_unique<termhost::KeeperLink>(std::move(*conn));
  attachment.triggers = std::move(triggers);
  attachment.restorationID = open.restoration_id();
  attachment.watch = open.join() && !open.adopt().empty();
  if (auto attached = attach(id, std::move(attachment)); !attached) return openFailed(id, attached.error().text());
  finishOpen(id);
}

// A keeper that is listed with its program still running is not gone: its
// socket refused for another reason, and the open failure says which. One
// that has written its End record is gone even while its process finishes:
// the record comes first, the socket and then the description go after it.
void Core::reportKeeperGone(std::uint64_t id, const std::string& keepersDir, const std::string& keeperID) {
  std::optional<keeper::End> end;
  for (auto& e : keeper::ends(keepersDir))
    if (e.keeperId == keeperID) end = std::move(e);
  if (!end) {
    for (const auto& live : keeper::list(keepersDir))
      if (live.keeperId == keeperID && !live.exited) return;
    // The listing buries a keeper it finds dead, End record first.
    for (auto& e : keeper::ends(keepersDir))
      if (e.keeperId == keeperID) end = std::move(e);
  }
  core::v1::CoreToApp out;
  auto* gone = out.mutable_keeper_gone();
  gone->set_terminal_id(id);
  if (auto ended = keeperEnd(end)) *gone->mutable_end() = std::move(*ended);
  send(out);
}

base::Result<std::unique_ptr<keeper::Conn>> Core::localConn(const core::v1::Start& start,
                                                            const std::string& keepersDir,
                                                            const terminal::v1::TerminalOpen& open) {
  if (!open.adopt().empty()) {
    // The identifier names a socket path: nothing but an identifier may.
    if (!keeper::validId(open.adopt()))
      return base::fail(fmt::format("keeper: {:?} is not a keeper identifier", open.adopt()));
    const std::string socket = keeper::socketPath(keepersDir, open.adopt());
    return open.join() ? keeper::dialJoin(socket) : keeper::dial(socket);
  }
  NORVO_ASSIGN_OR_RETURN(std::string keeperID, keeper::newId());

  std::vector<std::string> environment;
  {
    std::lock_guard lock(mu_);
    environment = environment_;
  }
  termhost::Launch launch;
  // The app names the keeper program it carries by its bare name.
  launch.argv = hostkeeper::keeperProgram({open.argv().begin(), open.argv().end()}, start.keeper_path());
  launch.dir = open.working_directory();
  launch.env = termhost::shellEnv(environment, {start.preferred_languages().begin(), start.preferred_languages().end()});
  launch.termProgram = start.app_name();
  for (const auto& [name, value] : open.environment()) launch.extra[name] = value;
  if (!start.app_version().empty()) launch.extra["TERM_PROGRAM_VERSION"] = start.app_version();
  launch.extra["TOVREL_KEEPER_ID"] = keeperID;
  if (!start.keepers_override().empty()) {
    if (std::string dir = getenv(start.keepers_override()); !dir.empty()) launch.extra[start.keepers_override()] = dir;
  }
  if (open.shell_integration()) launch.integrationDir = start.integration_dir();
  NORVO_ASSIGN_OR_RETURN(termhost::Program program, termhost::prepare(launch));

  keeper::Config config;
  config.socket = keeper::socketPath(keepersDir, keeperID);
  config.keeperId = keeperID;
  config.path = std::move(program.path);
  config.argv = std::move(program.argv);
  config.dir = std::move(program.dir);
  config.env = std::move(program.env);
  config.columns = open.columns();
  config.rows = open.rows();
  config.meta.owner = start.app_name();
  config.meta.persist = open.persist();
  config.meta.restorationId = open.restoration_id();
  config.meta.origin = open.origin();
  if (!start.device_id().empty()) config.meta.startedBy = keeper::Who{start.device_name(), start.device_id()};
  config.build = start.build();
  return keeper::start({start.keeper_path(), "keep"}, config, keeper::kStartTimeout);
}

base::Result<std::string> Core::keepersPlace(const core::v1::Start& start) {
  if (!start.keepers_override().empty()) {
    if (std::string dir = getenv(start.keepers_override()); !dir.empty()) {
      NORVO_TRY(keeper::ensureKeepersDir(dir));
      return dir;
    }
  }
  return keeper::Place{"tovrel", start.keepers_folder(), ""}.dir();
}

std::vector<terminal::v1::KeptTerminal> Core::ownKeptTerminals(const std::string& keepersDir) {
  std::vector<terminal::v1::KeptTerminal> kept;
  for (const auto& description : ownKeepers(keepersDir)) kept.push_back(keptTerminal("", description));
  return kept;
}

}  // namespace norvo::bus
