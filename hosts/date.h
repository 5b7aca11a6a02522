// Points in time as the host book keeps them: seconds, with fraction, since
// 2001-01-01T00:00:00Z, held as a double so that a save and a load give back
// the very same value.
#pragma once

#include <compare>

namespace norvo::hosts {

struct Date {
  double seconds = 0;  // since 2001-01-01T00:00:00Z

  static Date now();
  // 1970-01-01T00:00:00Z, the default of several members.
  static constexpr Date unixEpoch() { return Date{-978307200.0}; }
  // Midnight UTC of 1 January of year 1 (Julian): earlier than any real change.
  static constexpr Date distantPast() { return Date{-63114076800.0}; }
  static constexpr Date fromUnix(double unixSeconds) { return Date{unixSeconds - 978307200.0}; }

  friend bool operator==(const Date&, const Date&) = default;
  friend auto operator<=>(const Date&, const Date&) = default;
};

}  // namespace norvo::hosts
