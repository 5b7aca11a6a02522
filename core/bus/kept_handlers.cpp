// Kept shells listed and dismissed on request. On this device the keepers
// folder answers; on a host a shared SSH connection runs the keeper build's
// `list`, or attaches to one keeper to hang an ended shell up.
#include <algorithm>
#include <tuple>

#include "core/bus/asker.h"
#include "core/bus/core.h"
#include "core/bus/kept.h"
#include "core/bus/unbuilt.h"
#include "engine/keeper/client_conn.h"
#include "engine/keeper/state_files.h"

namespace norvo::bus {
namespace {

using core::v1::AppToCore;
using core::v1::CoreToApp;

constexpr const char* kNoSuchShell = "no such shell";
constexpr const char* kNoLonger = "the shell is no longer there";
constexpr const char* kStillRuns = "the shell still runs";

// Oldest first. The start is in whole seconds, so shells opened in the same
// second are told apart by their keepers' start in clock ticks after boot;
// a listing's own order is the folder's, which says nothing of age.
void fillKept(core::v1::KeptOnHost& answer, std::vector<hostkeeper::Listed> listed) {
  std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) {
    const auto& x = a.description;
    const auto& y = b.description;
    return std::tie(x.started, x.bootId, x.startTicks) < std::tie(y.started, y.bootId, y.startTicks);
  });
  for (const auto& l : listed) *answer.add_kept() = keptTerminal(l.program, l.description);
}

// Why `keeperID` cannot be removed from a listing; empty when it can.
std::string removable(const std::vector<hostkeeper::Listed>& keepers, const std::string& keeperID) {
  auto it = std::find_if(keepers.begin(), keepers.end(),
                         [&](const hostkeeper::Listed& l) { return l.description.keeperId == keeperID; });
  if (it == keepers.end()) return kNoLonger;
  return it->description.exited ? "" : kStillRuns;
}

}  // namespace

void registerKeptHandlers(HandlerTable& table) {
  table.on(AppToCore::kListKept, Runs::kTask, [](Core& core, const AppToCore& m) { core.onListKept(m); });
  table.on(AppToCore::kRemoveKept, Runs::kTask, [](Core& core, const AppToCore& m) { core.onRemoveKept(m); });
}

void Core::listHere(core::v1::KeptOnHost& answer) {
  const LocalSettings local = localSettings();
  if (!local.error.empty()) return answer.set_error(local.error);
  hostkeeper::ListAnswer listed = ownListed(local.keepersDir);
  if (!listed.error.empty()) return answer.set_error(listed.error);
  answer.set_host_boot(listed.boot);
  answer.set_host_home(listed.home);
  fillKept(answer, std::move(listed.keepers));
}

void Core::onListKept(const AppToCore& message) {
  const auto& request = message.list_kept();
  CoreToApp out;
  auto* answer = out.mutable_kept_on_host();
  answer->set_request_id(request.request_id());
  auto start = startSettings();
  if (!start) {
    answer->set_error(kNotStarted);
  } else if (request.here()) {
    listHere(*answer);
  } else if (auto listed = listOnHost(start, request); !listed) {
    answer->set_error(listed.error().text());
  } else {
    answer->set_host_boot(listed->boot);
    answer->set_host_home(listed->home);
    fillKept(*answer, std::move(listed->keepers));
  }
  send(out);
}

base::Result<hostkeeper::ListAnswer> Core::listOnHost(const std::shared_ptr<const core::v1::Start>& start,
                                                      const core::v1::ListKept& request) {
  const auto dest = withoutAgent(request.destination());
  sshc::Target target{dest.host(), dest.user(), static_cast<int>(dest.port()), dest.jump(), false};
  NORVO_ASSIGN_OR_RETURN(auto hops, sshc::route(target, routeEnv(start.get())));
  const std::string key = sshc::routeKey(hops);
  if (request.quiet() && !pool_.holds(key)) {
    // The listing key's own login asks nothing of the user; when it is
    // refused or missing, the quiet dial below still asks nothing.
    if (auto listed = listWithListingKey(ctx_, hops, start); listed && listed->error.empty()) return listed;
  }
  base::Result<sshc::Pool::Lease> lease = request.quiet()
      ? pool_.get(ctx_, key, [this, hops, start](const base::Context& dialCtx) {
          return dialer(*start).dial(dialCtx, hops, std::make_shared<sshc::Silent>());
        })
      : clientOn(ctx_, start, dest, 0, true);
  if (!lease) return base::fail(openFailureText(lease.error()));
  auto done = [&] { lease->release(); };
  auto record = hostKeeper(lease->client, start, nullptr);
  if (record->err) {
    done();
    return std::unexpected(*record->err);
  }
  sshc::ClientRunner runner(lease->client);
  auto listed = keeperssh::list(runner, record->program);
  HostFacts facts = listed.error ? HostFacts{} : hostFactsOf(lease->client);
  done();
  if (listed.error) return std::unexpected(*listed.error);
  listed.answer.home = facts.home;
  return std::move(listed.answer);
}

void Core::onRemoveKept(const AppToCore& message) {
  const auto& request = message.remove_kept();
  CoreToApp out;
  auto* answer = out.mutable_kept_removed();
  answer->set_request_id(request.request_id());
  const LocalSettings local = localSettings();
  if (!local.start) answer->set_error(kNotStarted);
  else if (!keeper::validId(request.keeper_id())) answer->set_error(kNoSuchShell);
  else if (auto removed = request.here() ? removeHere(local, request.keeper_id()) : removeOnHost(local.start, request);
           !removed)
    answer->set_error(removed.error().text());
  send(out);
}

base::Status Core::removeHere(const LocalSettings& local, const std::string& keeperID) {
  if (!local.error.empty()) return base::fail(local.error);
  const auto own = ownKeepers(local.keepersDir);
  auto it = std::find_if(own.begin(), own.end(), [&](const keeper::Description& d) { return d.keeperId == keeperID; });
  if (it == own.end()) return base::fail(kNoLonger);
  if (!it->exited) return base::fail(kStillRuns);
  NORVO_ASSIGN_OR_RETURN(auto conn, keeper::dial(keeper::socketPath(local.keepersDir, keeperID)));
  conn->hangup(keeper::Who{local.start->device_name(), local.start->device_id()});
  return {};
}

base::Status Core::removeOnHost(const std::shared_ptr<const core::v1::Start>& start,
                                const core::v1::RemoveKept& request) {
  auto lease = clientOn(ctx_, start, withoutAgent(request.destination()), 0, true);
  if (!lease) return base::fail(openFailureText(lease.error()));
  auto record = hostKeeper(lease->client, start, nullptr);
  sshc::ClientRunner runner(lease->client);
  std::optional<base::Error> fault = record->err;
  if (!fault) {
    auto listed = keeperssh::list(runner, record->program);
    if (listed.error) fault = *listed.error;
    else if (auto why = removable(listed.answer.keepers, request.keeper_id()); !why.empty()) fault = base::Error(why);
  }
  if (fault) {
    lease->release();
    return std::unexpected(*fault);
  }
  // The attached connection holds the lease from here: closing it releases.
  NORVO_ASSIGN_OR_RETURN(auto conn, keeperssh::attach(runner, record->program, request.keeper_id(), lease->release));
  conn->hangup(keeper::Who{start->device_name(), start->device_id()});
  return {};
}

}  // namespace norvo::bus
