/*
 * Judges and describes port settings without touching a device. check() returns at the first test
 * that fails, so its error speaks of one setting even when several are bad.
 */
#include "engine/host/console/port.h"

#include <fmt/format.h>

#include "base/quote.h"

namespace norvo::console {

base::Status Port::check() const {
  if (device.empty()) return base::fail("no serial port named");
  if (speed <= 0) return base::fail(fmt::format("speed {} is not a speed", speed));
  if (dataBits < 5 || dataBits > 8) return base::fail(fmt::format("{} data bits: a port takes 5 to 8", dataBits));
  if (stopBits != 1 && stopBits != 2) return base::fail(fmt::format("{} stop bits: a port takes 1 or 2", stopBits));
  // The words must match exactly: "Even" is refused.
  if (parity != "none" && parity != "even" && parity != "odd")
    return base::fail(fmt::format("parity {}: none, even or odd", base::quote(parity)));
  if (flow != "none" && flow != "rts/cts" && flow != "xon/xoff")
    return base::fail(fmt::format("flow control {}: none, rts/cts or xon/xoff", base::quote(flow)));
  return {};
}

std::string Port::framing() const {
  // Any parity but "even" and "odd" shows as N, since framing() does not check the settings
  // itself.
  const char p = parity == "even" ? 'E' : parity == "odd" ? 'O' : 'N';
  return fmt::format("{}{}{}", dataBits, p, stopBits);
}

}  // namespace norvo::console
