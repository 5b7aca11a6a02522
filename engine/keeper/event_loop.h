// One thread's wait for many descriptors: the keeper's main loop.
//
// The keeper spends almost all of its life waiting: for a signal, for a
// client to connect, for its program to end, for the next upkeep. One
// thread that waits for all of them at once costs one stack instead of one
// per wait, and wakes only when one of them has something to say.
//
// Handlers run on the thread that calls wait(), one at a time; watch and
// unwatch belong to that thread too (or to the time before it waits).
// rearm() may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>

#include "base/error.h"
#include "base/timer.h"
#include "engine/keeper/unique_fd.h"

namespace norvo::keeper {

class EventLoop {
 public:
  // Called with the events that came (EPOLLIN, EPOLLOUT, EPOLLHUP, ...).
  using Handler = std::function<void(std::uint32_t events)>;

  [[nodiscard]] static base::Result<EventLoop> make();

  // Calls `handler` whenever `fd` has one of `events` (level-triggered, or
  // once per rearm with EPOLLONESHOT).
  [[nodiscard]] base::Status watch(int fd, std::uint32_t events, Handler handler);
  // Waits for `events` again on a watched descriptor.
  void rearm(int fd, std::uint32_t events);
  // Forgets `fd`; an event for it already taken is not handled. Before fd closes.
  void unwatch(int fd);
  // Waits until an event comes or `until` passes (none: without deadline),
  // then runs the handlers of what came.
  void wait(std::optional<base::Clock::time_point> until);

 private:
  explicit EventLoop(UniqueFd ep) : ep_(std::move(ep)) {}

  UniqueFd ep_;
  std::unordered_map<int, Handler> handlers_;
};

// A descriptor other threads make readable to wake the loop.
class Wake {
 public:
  [[nodiscard]] static base::Result<Wake> make();
  int fd() const { return fd_.get(); }
  // From any thread; wakes that come before the loop looks count as one.
  void signal() const;
  // The loop takes the wake-ups that came.
  void clear() const;

 private:
  explicit Wake(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace norvo::keeper
