// Opening a serial port for a console: exclusive, raw, at any speed.
#pragma once

#include <termios.h>

#include <string>

#include "base/error.h"
#include "engine/host/console/port.h"

namespace norvo::console {

// Opens `port` exclusively (an advisory lock and the terminal's own exclusive
// mode) with its line settings applied; the descriptor is closed on exec and
// does not block. Errors are worded for the user.
[[nodiscard]] base::Result<int> open(const Port& port);

// The line settings of `port` put into `t`: no processing of any byte, the
// framing and flow control asked for, reads that return each byte at once.
void raw(termios& t, const Port& port);

// Applies `t` at once with `speed`: a standard speed through the ordinary
// settings, any other first as 9600 and then exactly.
[[nodiscard]] base::Status setTermios(int fd, termios t, long long speed);

// The user's message for the system error `err` of opening `device`.
base::Error openError(const std::string& device, int err);

// A break of 250 ms on the line.
[[nodiscard]] base::Status sendBreak(int fd);

// Whether the speed is one the ordinary line settings name.
bool standardSpeed(long long speed);

// Holds off sleep and idle while this process lives; false when the inhibitor
// could not be started.
bool keepAwake();

}  // namespace norvo::console
