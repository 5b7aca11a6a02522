// Cancellation and deadlines for waits and tasks.
//
// A Context is a cheap handle to shared state. It becomes done when it is
// cancelled, when its deadline passes, or when its parent becomes done; once
// done it stays done. Long waits take a Context and return early when it is
// done; code that waits on its own condition variable subscribes with
// onDone() to be woken.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"
#include "base/timer.h"

namespace norvo::base {

namespace detail {
struct ContextState;
}

// The texts of a done context's error.
inline constexpr const char* kContextCanceled = "context canceled";
inline constexpr const char* kDeadlineExceeded = "context deadline exceeded";

class Context {
 public:
  // A context that is never done.
  static Context background();
  // A child that is done when cancelled or when the parent is done.
  static Context withCancel(const Context& parent);
  // A child that is also done at `deadline`.
  static Context withDeadline(const Context& parent, Clock::time_point deadline);
  static Context withTimeout(const Context& parent, Clock::duration timeout);

  // Makes this context and its children done. Safe from any thread, repeatable.
  void cancel() const;
  bool done() const;
  // Why the context is done: kContextCanceled or kDeadlineExceeded; nothing while it is not.
  std::optional<Error> err() const;
  std::optional<Clock::time_point> deadline() const;

  // Blocks until done. Returns at once when already done.
  void wait() const;
  // Blocks until done or until `timeout` passes; true when done.
  bool waitFor(Clock::duration timeout) const;

  // A registration made by onDone; unregisters when destroyed. After reset()
  // or destruction returns, the callback is not running and will not run.
  class Subscription {
   public:
    Subscription() = default;
    ~Subscription() { reset(); }
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    void reset();

   private:
    friend class Context;
    std::shared_ptr<detail::ContextState> state_;
    std::uint64_t id_ = 0;
  };

  // Calls fn once when the context becomes done, on the thread that makes it
  // done (at once, on this thread, when it already is). fn must not block.
  [[nodiscard]] Subscription onDone(std::function<void()> fn) const;

 private:
  explicit Context(std::shared_ptr<detail::ContextState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ContextState> state_;
};

}  // namespace norvo::base
