// Hosts over SSH and telnet: opening shells on them (host_shells.cpp),
// kept shells on hosts, forwards and serial ports. What of the remote-host
// subsystem is not in this build yet answers that it is not available. Key
// requests (key_requests.cpp), this device's keys on hosts
// (host_key_work.cpp), and host keys with the SSH config's host list
// (host_key_handlers.cpp) have their own families.
#include "core/bus/core.h"

namespace norvo::bus {

using core::v1::AppToCore;

void registerSSHHandlers(HandlerTable& table) {
  table.on(AppToCore::kOpenHost, Runs::kDispatcher, &AppToCore::open_host, &Core::onOpenHost);
  table.on(AppToCore::kOpenTelnet, Runs::kDispatcher, &AppToCore::open_telnet, &Core::onOpenTelnet);
  table.unavailable(AppToCore::kCheckConnections, Runs::kTask);
  table.unavailable(AppToCore::kStartForward, Runs::kTask);
  table.unavailable(AppToCore::kStopForward, Runs::kDispatcher);
  table.unavailable(AppToCore::kListSerialPorts, Runs::kTask);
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

void Core::stopForwards() {}

void Core::closePool() { pool_.close(); }

}  // namespace norvo::bus
