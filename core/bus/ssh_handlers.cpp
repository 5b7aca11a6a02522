// Hosts over SSH and telnet: opening shells on them (host_shells.cpp),
// telnet terminals (telnet.cpp), reconnects (reconnect.cpp), forwards
// (forwards.cpp) and serial ports (serial_ports.cpp). Key
// requests (key_requests.cpp), this device's keys on hosts
// (host_key_work.cpp), and host keys with the SSH config's host list
// (host_key_handlers.cpp) have their own families.
#include "core/bus/core.h"

namespace norvo::bus {

using core::v1::AppToCore;

void registerSSHHandlers(HandlerTable& table) {
  table.on(AppToCore::kOpenHost, Runs::kDispatcher, &AppToCore::open_host, &Core::onOpenHost);
  table.on(AppToCore::kOpenTelnet, Runs::kDispatcher, &AppToCore::open_telnet, &Core::onOpenTelnet);
  table.on(AppToCore::kCheckConnections, Runs::kTask, [](Core& core, const AppToCore&) { core.checkConnections(); });
  // Entered in the table on the dispatcher, so that a stop right behind it
  // finds the forward; the start's slow part runs as a task of its own.
  table.on(AppToCore::kStartForward, Runs::kDispatcher, &AppToCore::start_forward, &Core::onStartForward);
  table.on(AppToCore::kStopForward, Runs::kDispatcher, &AppToCore::stop_forward, &Core::onStopForward);
  table.on(AppToCore::kListSerialPorts, Runs::kTask, &AppToCore::list_serial_ports, &Core::onListSerialPorts);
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

void Core::closePool() { pool_.close(); }

}  // namespace norvo::bus
