// The serial ports of this machine, as a client lists them before it opens one.
//
// A port is a terminal device under /sys/class/tty with hardware behind it (a
// `device` link): USB and ACM adapters, on-board UARTs, and the classic
// ttyS ports whose UART the kernel actually found (the rest of ttyS0 to
// ttyS31 are placeholders). A readable name comes from /dev/serial/by-id.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"

namespace norvo::console {

struct Found {
  std::string path;  // the device path, such as "/dev/ttyUSB0"
  std::string name;  // from /dev/serial/by-id; empty when there is none
};

// Where the kernel publishes terminals and where their devices and names live.
struct Roots {
  std::string classTty = "/sys/class/tty";
  std::string dev = "/dev";
};

// The serial ports, sorted by path; none when the folders cannot be read.
std::vector<Found> ports(const Roots& roots = {});

// {"path": …, "name": …}, the name left out when empty.
base::OrderedJson toJson(const Found& found);

}  // namespace norvo::console
