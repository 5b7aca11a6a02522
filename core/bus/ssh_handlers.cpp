// Hosts over SSH and telnet: opening shells on them, host keys, kept shells
// on hosts, the SSH folder, forwards and key work. The remote-host subsystem
// is not in this build yet: its kinds answer that they are not available,
// opens fail after that answer, and the services the rest of the core calls
// act on a pool that holds no connection. The trusted host keys are read so
// that start-up can report them.
#include "core/bus/core.h"
#include "core/bus/known_hosts.h"

namespace norvo::bus {

using core::v1::AppToCore;
using core::v1::Log;

void registerSSHHandlers(HandlerTable& table) {
  table.on(AppToCore::kOpenHost, Runs::kDispatcher, &AppToCore::open_host, &Core::onOpenHost);
  table.on(AppToCore::kOpenTelnet, Runs::kDispatcher, &AppToCore::open_telnet, &Core::onOpenTelnet);
  table.unavailable(AppToCore::kAnswer, Runs::kDispatcher);
  table.unavailable(AppToCore::kListHosts, Runs::kTask);
  table.unavailable(AppToCore::kForgetHostKey, Runs::kDispatcher);
  table.unavailable(AppToCore::kCheckConnections, Runs::kTask);
  table.unavailable(AppToCore::kTrustHostKeys, Runs::kDispatcher);
  table.unavailable(AppToCore::kReadSshFolder, Runs::kTask);
  table.unavailable(AppToCore::kStartForward, Runs::kTask);
  table.unavailable(AppToCore::kStopForward, Runs::kDispatcher);
  table.unavailable(AppToCore::kHostKeys, Runs::kTask);
  table.unavailable(AppToCore::kRemoveKeys, Runs::kTask);
  table.unavailable(AppToCore::kListSerialPorts, Runs::kTask);
}

void Core::onOpenHost(const core::v1::OpenHost& message) {
  const auto& open = message.terminal();
  wantSize(open.terminal_id(), open.columns(), open.rows());
  if (!beginOpen(open.terminal_id())) return;
  sendUnavailable(AppToCore::kOpenHost);
  openFailed(open.terminal_id(), "shells on hosts over SSH are not available in this build");
}

void Core::onOpenTelnet(const core::v1::OpenTelnet& message) {
  const auto& open = message.terminal();
  wantSize(open.terminal_id(), open.columns(), open.rows());
  if (!beginOpen(open.terminal_id())) return;
  sendUnavailable(AppToCore::kOpenTelnet);
  openFailed(open.terminal_id(), "telnet is not available in this build");
}

void Core::cancelConnect(std::uint64_t id) {
  std::shared_ptr<ConnectRecord> record;
  {
    std::lock_guard lock(mu_);
    auto it = connecting_.find(id);
    if (it == connecting_.end()) return;
    record = it->second;
    record->closed = true;
  }
  record->ctx.cancel();
}

void Core::putListingKeysOnOpen(const std::shared_ptr<const core::v1::Start>&) {
  // Key work runs on pooled SSH connections; the pool holds none yet.
}

void Core::takeOffRevokedOnOpen(const std::shared_ptr<const core::v1::Start>&) {
  // As above: no pooled connection to take keys off.
}

void Core::sendTrustedKeys(const core::v1::Start& start, std::uint64_t requestID) {
  base::Result<std::vector<TrustedKey>> keys;
  {
    std::lock_guard lock(keysMu_);
    if (!hostKeys_ || hostKeys_->path() != start.known_hosts())
      hostKeys_ = std::make_unique<KnownHosts>(start.known_hosts());
    keys = hostKeys_->trusted();
  }
  if (!keys) {
    sendLog(Log::LEVEL_ERROR, "reading the trusted host keys: " + keys.error().text());
    return;
  }
  core::v1::CoreToApp out;
  auto* trusted = out.mutable_trusted_host_keys();
  trusted->set_request_id(requestID);
  for (const auto& key : *keys) {
    auto* entry = trusted->add_keys();
    entry->set_host(key.host);
    entry->set_key(key.key);
  }
  send(out);
}

void Core::stopForwards() {}

void Core::closePool() {}

}  // namespace norvo::bus
