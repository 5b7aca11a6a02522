#include "platform/launcher_count.h"

#include <systemd/sd-bus.h>

#include "platform/session_bus.h"

namespace norvo::platform {

struct LauncherCount::Bus {
  explicit Bus(sd_bus* b) : bus(b) {}
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;
  sd_bus* bus;
  ~Bus() {
    if (bus != nullptr) sd_bus_flush_close_unref(bus);
  }
};

LauncherCount::LauncherCount(Options options) : options_(std::move(options)) {}

LauncherCount::~LauncherCount() = default;

void LauncherCount::set(std::int64_t count) {
  // No number to take away before one was shown: the first count at start
  // is none, and opening the bus for it held the start's main thread up
  // until the daemon had greeted the connection.
  if (count <= 0 && !tried_) return;
  if (!tried_) {
    tried_ = true;
    if (sd_bus* bus = openSessionBus(options_.sessionBus)) bus_ = std::make_unique<Bus>(bus);
  }
  if (!bus_) return;
  const std::int64_t shown = count > 0 ? count : 0;
  // A count with count-visible false is how the launcher API takes a number away.
  const int r = sd_bus_emit_signal(bus_->bus, kPath, kInterface, "Update", "sa{sv}", kAppURI, 2, "count", "x", shown,
                                   "count-visible", "b", count > 0 ? 1 : 0);
  // A bus that went away takes no more counts.
  if (r < 0 || sd_bus_flush(bus_->bus) < 0) bus_.reset();
}

bool LauncherCount::connected() const { return bus_ != nullptr; }

}  // namespace norvo::platform
