// The main queue: how work from any thread reaches the main thread, where the
// app's models live.
//
// The app installs a queue backed by its event loop at start-up; tests
// install a ManualMainQueue and run it by hand. Closures run on the main
// thread one at a time, in the order they were posted; a delayed closure
// runs once its delay has passed, after the closures posted before it came
// due. Posting never blocks and may happen from any thread, the main thread
// included (the closure then runs later, never inside the post).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace norvo::platform {

class MainQueue {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~MainQueue() = default;

  // Runs `fn` on the main thread later.
  virtual void post(std::function<void()> fn) = 0;
  // Runs `fn` on the main thread once `delay` has passed.
  virtual void postAfter(Clock::duration delay, std::function<void()> fn) = 0;
  // Whether the calling thread is the main thread.
  virtual bool onMainThread() const = 0;
};

// The process's main queue, or null before one is installed.
std::shared_ptr<MainQueue> mainQueue();
// Installs the process's main queue (null uninstalls it) and gives back the
// one it replaces.
std::shared_ptr<MainQueue> setMainQueue(std::shared_ptr<MainQueue> queue);

// A main queue for tests. The thread that makes it is its main thread; that
// thread runs what was posted when it calls runPending, runUntil or advance.
// Its clock for delayed closures stands still until advance moves it, so a
// test decides when a delay has passed.
class ManualMainQueue final : public MainQueue {
 public:
  ManualMainQueue();

  void post(std::function<void()> fn) override;
  void postAfter(Clock::duration delay, std::function<void()> fn) override;
  bool onMainThread() const override;

  // Runs the closures that are ready, including those they post, until none
  // is left. Gives the number run. Main thread only.
  std::size_t runPending();
  // Runs closures as they arrive until `done` holds; false when `timeout`
  // (real time) passes first. Main thread only.
  bool runUntil(const std::function<bool()>& done, Clock::duration timeout);
  // Moves the queue's clock on by `step`, running every closure that comes
  // due on the way, in the order of their times. Main thread only.
  void advance(Clock::duration step);
  // Runs closures until `done` holds, moving the clock on by `step` whenever
  // nothing has arrived for a moment, so that debounced work comes due; false
  // when `timeout` (real time) passes first. A `done` that moves the clock
  // itself would leave runUntil asleep with the work it made due still
  // delayed. Main thread only.
  bool advanceUntil(const std::function<bool()>& done, Clock::duration step, Clock::duration timeout);
  // The queue's clock: zero when made, moved only by advance.
  Clock::duration now() const;
  // Closures posted without delay that have not run yet.
  std::size_t pending() const;

 private:
  // Takes the next ready closure, or an empty function.
  std::function<void()> takeReady();

  const std::thread::id main_;
  mutable std::mutex mu_;  // guards everything below; never held while a closure runs
  std::condition_variable posted_;
  std::deque<std::function<void()>> ready_;
  // Delayed closures by due time, then by posting order.
  std::multimap<Clock::duration, std::function<void()>> delayed_;
  Clock::duration now_{};
};

}  // namespace norvo::platform
