/*
 * Reads and sets line speeds as plain numbers through the kernel's termios2. The setter starts
 * from the terminal's current settings and changes nothing but the speed fields, so framing and
 * flow control applied earlier stay.
 */
#include "engine/host/console/exact_speed.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <errno.h>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace norvo::console {

base::Status setExactSpeed(int fd, long long speed) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return base::failErrno("reading the line speed", errno);
  t.c_cflag &= ~CBAUD;
  // BOTHER makes the kernel take the speed from c_ospeed; shifted by IBSHIFT below, it does the
  // same for c_ispeed.
  t.c_cflag |= BOTHER;
  t.c_cflag &= ~(CBAUD << IBSHIFT);
  t.c_cflag |= BOTHER << IBSHIFT;
  t.c_ispeed = static_cast<speed_t>(speed);
  t.c_ospeed = static_cast<speed_t>(speed);
  if (ioctl(fd, TCSETS2, &t) != 0) return base::failErrno("setting the exact speed", errno);
  return {};
}

base::Result<long long> exactSpeed(int fd) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return base::failErrno("reading the line speed", errno);
  return static_cast<long long>(t.c_ospeed);
}

}  // namespace norvo::console
