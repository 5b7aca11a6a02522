// Serial port settings, as a console is asked to open a port.
#pragma once

#include <string>

#include "base/error.h"

namespace norvo::console {

struct Port {
  std::string device;          // the device path
  long long speed = 115200;    // bits per second
  long long dataBits = 8;      // 5 to 8
  std::string parity = "none"; // "none", "even" or "odd"
  long long stopBits = 1;      // 1 or 2
  std::string flow = "none";   // "none", "rts/cts" or "xon/xoff"

  // The first setting that no port takes, tested in the order of the fields.
  [[nodiscard]] base::Status check() const;
  // Data bits, N, E or O, and stop bits run together, such as "8N1".
  std::string framing() const;
};

}  // namespace norvo::console
