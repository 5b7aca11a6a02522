// Opening the session bus for the layers that speak on it.
#pragma once

#include <string>

struct sd_bus;

namespace norvo::platform {

// The bus at `address` as a client, or the process's own session bus when it
// is empty; null when it cannot be opened.
sd_bus* openSessionBus(const std::string& address);

}  // namespace norvo::platform
