/*
 * Holds the process's one installed main queue and implements a queue that its constructing thread
 * drives by hand. Posts land under a mutex, but tasks run with it released, so a task may post
 * again. Delayed tasks wait on a virtual clock that only advance() moves, while the timeouts of
 * runUntil and advanceUntil are real time.
 */
#include "platform/main_queue.h"

#include <algorithm>
#include <cassert>
#include <chrono>

namespace norvo::platform {
namespace {

std::mutex installedMu;
std::shared_ptr<MainQueue> installed;  // guarded by installedMu

}  // namespace

std::shared_ptr<MainQueue> mainQueue() {
  std::lock_guard lock(installedMu);
  return installed;
}

// Returns the queue installed before, so a caller can put it back later.
std::shared_ptr<MainQueue> setMainQueue(std::shared_ptr<MainQueue> queue) {
  std::lock_guard lock(installedMu);
  std::swap(installed, queue);
  return queue;
}

ManualMainQueue::ManualMainQueue() : main_(std::this_thread::get_id()) {}

void ManualMainQueue::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    ready_.push_back(std::move(fn));
  }
  // Told after the lock is let go: a main thread woken while the poster
  // still held it would only go back to sleep on the lock.
  posted_.notify_all();
}

void ManualMainQueue::postAfter(Clock::duration delay, std::function<void()> fn) {
  if (delay <= Clock::duration::zero()) return post(std::move(fn));
  std::lock_guard lock(mu_);
  // multimap keeps equal keys in insertion order, so equal times run in posting order.
  delayed_.emplace(now_ + delay, std::move(fn));
}

bool ManualMainQueue::onMainThread() const { return std::this_thread::get_id() == main_; }

std::function<void()> ManualMainQueue::takeReady() {
  std::lock_guard lock(mu_);
  if (ready_.empty()) return {};
  std::function<void()> fn = std::move(ready_.front());
  ready_.pop_front();
  return fn;
}

// Also runs what the tasks post meanwhile, so a task that always posts itself again keeps this
// from returning.
std::size_t ManualMainQueue::runPending() {
  assert(onMainThread());
  std::size_t count = 0;
  while (std::function<void()> fn = takeReady()) {
    fn();
    ++count;
  }
  return count;
}

bool ManualMainQueue::runUntil(const std::function<bool()>& done, Clock::duration timeout) {
  assert(onMainThread());
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    runPending();
    if (done()) return true;
    std::unique_lock lock(mu_);
    if (!posted_.wait_until(lock, deadline, [&] { return !ready_.empty(); })) {
      lock.unlock();
      // Picks up anything posted between the timeout and here before the last check.
      runPending();
      return done();
    }
  }
}

bool ManualMainQueue::advanceUntil(const std::function<bool()>& done, Clock::duration step, Clock::duration timeout) {
  using namespace std::chrono_literals;
  const Clock::time_point deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (runUntil(done, std::min<Clock::duration>(20ms, deadline - Clock::now()))) return true;
    advance(step);
  }
  runPending();
  return done();
}

void ManualMainQueue::advance(Clock::duration step) {
  assert(onMainThread());
  runPending();
  std::unique_lock lock(mu_);
  const Clock::duration end = now_ + step;
  while (!delayed_.empty() && delayed_.begin()->first <= end) {
    auto first = delayed_.begin();
    // The clock stands at the task's own time while it runs, so delays it posts count from there.
    // With a step of 100 ms, a task due at 30 that posts another 50 later has that one run at 80,
    // in this same call.
    now_ = first->first;
    std::function<void()> fn = std::move(first->second);
    delayed_.erase(first);
    lock.unlock();
    fn();
    runPending();
    lock.lock();
  }
  now_ = end;
}

MainQueue::Clock::duration ManualMainQueue::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

std::size_t ManualMainQueue::pending() const {
  std::lock_guard lock(mu_);
  return ready_.size();
}

}  // namespace norvo::platform
