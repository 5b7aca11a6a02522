/*
 * Turns the system clock's time since 1970 into a Date, as fractional seconds moved to the 2001
 * start by fromUnix.
 */
#include "hosts/date.h"

#include <chrono>

namespace norvo::hosts {

Date Date::now() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  return fromUnix(duration<double>(since).count());
}

}  // namespace norvo::hosts
