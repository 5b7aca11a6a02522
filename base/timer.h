// One-shot timers on the monotonic clock.
//
// All timers of a process share one thread, which runs each callback when its
// time comes; callbacks must be short and must not block (post work to a
// queue instead). A Timer stops itself when destroyed. When the system refuses
// the thread (process or thread limits reached), a new timer is not set:
// pending() is false from the start and the callback never runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace norvo::base {

using Clock = std::chrono::steady_clock;

class Timer {
 public:
  Timer() = default;
  // Runs fn once, `delay` from now, on the timer thread.
  Timer(Clock::duration delay, std::function<void()> fn);
  ~Timer();
  Timer(Timer&& other) noexcept;
  Timer& operator=(Timer&& other) noexcept;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Cancels the timer. True when this stopped it before it fired. When the
  // callback is running on another thread, waits for it to return, so what
  // the callback uses may be freed afterwards; from inside its own callback
  // it returns at once.
  bool stop();
  // Whether the timer is set and has neither fired nor been stopped.
  bool pending() const;

 private:
  std::uint64_t id_ = 0;
};

}  // namespace norvo::base
