// The keeper's own time: when a front lease runs out, when a keeper whose
// program ended and that nobody uses expires, and when its End record says it
// ended. A keeper runs on the system's clock; a test build hands `run` a
// clock of its own, so that a day of the keeper's life passes in seconds or
// not at all.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "base/timer.h"

namespace norvo::keeper {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  // Runs fn once, `delay` of this clock's time from now, on the timer thread.
  [[nodiscard]] virtual base::Timer after(std::chrono::nanoseconds delay, std::function<void()> fn) const = 0;
};

// The system's clock.
const Clock& systemClock();

// A clock that starts at the system's time and from then on runs `rate`
// times as fast; at rate 0 it stands still and its timers never fire.
std::unique_ptr<Clock> scaledClock(double rate);

}  // namespace norvo::keeper
