// The serial ports of a host, listed by its keeper build over a shared SSH
// connection so that the app can offer them for a serial console.
#include "core/bus/asker.h"
#include "core/bus/core.h"
#include "core/bus/remote.h"

namespace norvo::bus {

void Core::onListSerialPorts(const core::v1::ListSerialPorts& message) {
  core::v1::CoreToApp out;
  auto* answer = out.mutable_serial_ports();
  answer->set_request_id(message.request_id());
  auto listed = [&]() -> base::Result<std::vector<console::Found>> {
    auto start = startSettings();
    if (!start) return base::fail("the core was not started");
    // Under the core's own context: the app has no way to cancel a listing.
    auto lease = clientOn(ctx_, start, withoutAgent(message.destination()), 0, true);
    if (!lease) return base::fail(openFailureText(lease.error()));
    auto record = hostKeeper(lease->client, start, nullptr);
    auto ports = [&]() -> base::Result<std::vector<console::Found>> {
      if (record->err) return std::unexpected(*record->err);
      sshc::ClientRunner runner(lease->client);
      return keeperssh::serialPorts(runner, record->program);
    }();
    lease->release();
    return ports;
  }();
  if (!listed) {
    answer->set_error(listed.error().text());
  } else {
    for (const auto& found : *listed) {
      auto* port = answer->add_ports();
      port->set_path(found.path);
      port->set_name(found.name);
    }
  }
  send(out);
}

}  // namespace norvo::bus
