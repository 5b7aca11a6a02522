// Kept shells listed and dismissed on request. On this device the keepers
// folder answers; shells kept on hosts come with the remote-host subsystem,
// until then those requests are answered as not available.
#include <algorithm>

#include "core/bus/core.h"
#include "core/bus/kept.h"
#include "engine/keeper/client_conn.h"
#include "engine/keeper/state_files.h"

namespace norvo::bus {

using core::v1::AppToCore;
using core::v1::CoreToApp;

void registerKeptHandlers(HandlerTable& table) {
  table.on(AppToCore::kListKept, Runs::kTask, [](Core& core, const AppToCore& m) { core.onListKept(m); });
  table.on(AppToCore::kRemoveKept, Runs::kTask, [](Core& core, const AppToCore& m) { core.onRemoveKept(m); });
}

void Core::onListKept(const AppToCore& message) {
  const auto& request = message.list_kept();
  if (!request.here()) return answerUnavailable(message);
  const LocalSettings local = localSettings();
  CoreToApp out;
  auto* answer = out.mutable_kept_on_host();
  answer->set_request_id(request.request_id());
  if (!local.error.empty()) {
    answer->set_error(local.error);
    return send(out);
  }
  hostkeeper::ListAnswer listed = ownListed(local.keepersDir);
  answer->set_host_boot(listed.boot);
  answer->set_host_home(listed.home);
  if (!listed.error.empty()) {
    answer->set_error(listed.error);
    return send(out);
  }
  std::stable_sort(listed.keepers.begin(), listed.keepers.end(),
                   [](const auto& a, const auto& b) { return a.description.started < b.description.started; });
  for (const auto& l : listed.keepers) *answer->add_kept() = keptTerminal(l.program, l.description);
  send(out);
}

void Core::onRemoveKept(const AppToCore& message) {
  const auto& request = message.remove_kept();
  if (!request.here()) return answerUnavailable(message);
  const LocalSettings local = localSettings();
  CoreToApp out;
  auto* answer = out.mutable_kept_removed();
  answer->set_request_id(request.request_id());
  std::string fault = local.error;
  if (fault.empty() && !keeper::validId(request.keeper_id())) fault = "no such shell";
  if (fault.empty()) {
    const auto own = ownKeepers(local.keepersDir);
    auto it = std::find_if(own.begin(), own.end(),
                           [&](const keeper::Description& d) { return d.keeperId == request.keeper_id(); });
    if (it == own.end()) {
      fault = "the shell is no longer there";
    } else if (!it->exited) {
      fault = "the shell still runs";
    } else if (auto conn = keeper::dial(keeper::socketPath(local.keepersDir, it->keeperId)); !conn) {
      fault = conn.error().text();
    } else {
      (*conn)->hangup(keeper::Who{local.start->device_name(), local.start->device_id()});
    }
  }
  answer->set_error(fault);
  send(out);
}

}  // namespace norvo::bus
