// Opening shells on hosts over SSH. The dispatcher only checks the request
// and records the terminal as connecting; a task of its own resolves the
// route, dials (the terminal's asker answers the questions and shows the
// progress), then runs the keeper step for a kept shell or opens a plain
// one, attaches it, and hands the end of the open back to the dispatcher.
//
// Terminals that open one route share its connection through the core's
// pool (one dial, lingering after the last of them lets it go).
#include <fmt/format.h>

#include "core/bus/asker.h"
#include "core/bus/core.h"
#include "core/bus/output_settings.h"
#include "core/bus/remote.h"
#include "core/sshc/shell.h"
#include "engine/termhost/launch/locale.h"

namespace norvo::bus {

std::map<std::string, std::string> remoteEnv(const core::v1::Start* start) {
  std::map<std::string, std::string> env;
  env["COLORTERM"] = "truecolor";
  std::vector<std::string> languages;
  if (start != nullptr) languages.assign(start->preferred_languages().begin(), start->preferred_languages().end());
  env["LANG"] = termhost::pickLocale(languages);
  env["TERM_PROGRAM"] = start != nullptr ? start->app_name() : "";
  if (start != nullptr && !start->app_version().empty()) env["TERM_PROGRAM_VERSION"] = start->app_version();
  return env;
}

void Core::onOpenHost(const core::v1::OpenHost& message) {
  const auto& open = message.terminal();
  const std::uint64_t id = open.terminal_id();
  wantSize(id, open.columns(), open.rows());
  if (!beginOpen(id)) return;
  auto record = std::make_shared<ConnectRecord>(ConnectRecord{base::Context::withCancel(ctx_)});
  std::shared_ptr<const core::v1::Start> start;
  {
    std::lock_guard lock(mu_);
    start = start_;
    connecting_[id] = record;
    hostOf_[id] = message.destination();
  }
  auto started = startTask([this, record, start = std::move(start), message]() mutable {
    connectHost(record, std::move(start), message);
  });
  if (!started) {
    {
      std::lock_guard lock(mu_);
      connecting_.erase(id);
    }
    openFailed(id, started.error().text());
  }
}

void Core::connectHost(std::shared_ptr<ConnectRecord> record, std::shared_ptr<const core::v1::Start> start,
                       const core::v1::OpenHost& message) {
  const auto& open = message.terminal();
  const auto& dest = message.destination();
  const std::uint64_t id = open.terminal_id();
  const base::Context& ctx = record->ctx;
  // Shared: the connection may outlive this connect in the pool, and its
  // forwarded agent keeps asking through it.
  auto sharedAsker = std::make_shared<Asker>(shared_from_this(), id);
  Asker& asker = *sharedAsker;

  base::Status done = [&]() -> base::Status {
    if (!start) return base::fail("the core was not started");
    sshc::Target target{dest.host(), dest.user(), static_cast<int>(dest.port()), dest.jump(), dest.forward_agent()};
    auto hops = sshc::route(target, routeEnv(start.get()));
    if (!hops) return std::unexpected(hops.error());
    const bool forwardAgent = hops->back().forwardAgent;
    const std::string key = sshc::routeKey(*hops);
    // A pooled connection can break between the pool handing it out and the
    // open on it (a pane split right as the link drops): such an open is
    // dialled again, once, instead of failing the pane.
    bool sharedBroke = false;
    auto openOnce = [&]() -> base::Status {
      auto triggers = compileTriggers(open.triggers());
      if (!triggers) return std::unexpected(triggers.error());
      bool dialed = false;
      auto dial = [&](const base::Context& dialCtx) -> base::Result<std::shared_ptr<sshc::Client>> {
        dialed = true;
        NORVO_ASSIGN_OR_RETURN(auto client, dialer(*start).dial(dialCtx, *hops, sharedAsker));
        offerDeviceKey(dialCtx, asker, client, start, key);
        return client;
      };
      auto taken = pool_.get(ctx, key, dial);
      if (!taken) {
        if (dest.keeper() &&
            goneWithoutLogin(ctx, id, *hops, start, asker, open.adopt(), message.host_boot(), taken.error()))
          return base::fail("this shell is no longer on the host");
        return std::unexpected(taken.error());
      }
      if (!dialed) asker.progress(sshc::kStageLogin, "Using the connection to " + hops->back().label() +
                                                      " another pane opened");
      std::shared_ptr<sshc::Client> conn = taken->client;
      keeperssh::Release release = taken->release;
      auto failed = [&](base::Error error) -> base::Status {
        sharedBroke = !dialed && conn->lifetime().done();
        return std::unexpected(std::move(error));
      };

      if (dest.keeper()) {
        auto remote = newRemote(id, message, start, *triggers);
        auto attachment = openKeeper(ctx, id, conn, release, remote, open.adopt(), message.host_boot(), asker,
                                     forwardAgent);
        if (!attachment) {
          forgetRemote(id, remote);
          return failed(attachment.error());
        }
        if (auto attached = attach(id, std::move(*attachment)); !attached) {
          forgetRemote(id, remote);
          return std::unexpected(attached.error());
        }
        return {};
      }

      readHostFactsAhead(conn);
      int columns = static_cast<int>(open.columns()), rows = static_cast<int>(open.rows());
      if (columns < 1 || rows < 1) columns = 80, rows = 24;
      asker.shell("Opening a shell");
      auto shell = sshc::Shell::open(conn, release, columns, rows, remoteEnv(start.get()), forwardAgent);
      if (!shell) return failed(shell.error());
      if (auto err = ctx.err()) {
        (*shell)->close();
        return std::unexpected(*err);
      }
      asker.shell("The shell is open");
      Attachment attachment;
      attachment.host = hostFactsOf(conn);
      attachment.link = std::move(*shell);
      attachment.info.columns = columns;
      attachment.info.rows = rows;
      attachment.triggers = std::move(*triggers);
      return attach(id, std::move(attachment));
    };
    base::Status opened = openOnce();
    if (!opened && sharedBroke && !ctx.err()) opened = openOnce();
    return opened;
  }();

  finishConnect(id, record, asker, done);
}

void Core::finishConnect(std::uint64_t id, const std::shared_ptr<ConnectRecord>& record, Asker& asker,
                         const base::Status& done) {
  bool closed = false;
  {
    std::lock_guard lock(mu_);
    connecting_.erase(id);
    closed = record->closed;
  }
  record->ctx.cancel();
  if (!done && closed) {
    core::v1::CoreToApp out;
    out.mutable_closed()->set_terminal_id(id);
    send(out);
  } else if (!done) {
    asker.failed(done.error());
    core::v1::CoreToApp out;
    out.mutable_event()->set_terminal_id(id);
    out.mutable_event()->set_open_failed(openFailureText(done.error()));
    send(out);
  }
  finishOpen(id);
}

std::shared_ptr<Remote> Core::newRemote(std::uint64_t id, const core::v1::OpenHost& message,
                                        std::shared_ptr<const core::v1::Start> start,
                                        std::vector<term::Trigger> triggers) {
  auto remote = std::make_shared<Remote>();
  remote->dest = message.destination();
  remote->open = message.terminal();
  remote->start = std::move(start);
  remote->triggers = std::move(triggers);
  remote->ctx = base::Context::withCancel(ctx_);
  remote->watching = message.terminal().join() && !message.terminal().adopt().empty();
  std::lock_guard lock(mu_);
  remotes_[id] = remote;
  return remote;
}

void Core::forgetRemote(std::uint64_t id, const std::shared_ptr<Remote>& remote) {
  {
    std::lock_guard lock(mu_);
    if (auto it = remotes_.find(id); it != remotes_.end() && it->second == remote) remotes_.erase(it);
  }
  remote->ctx.cancel();
}

}  // namespace norvo::bus
