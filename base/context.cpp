/*
 * Implements cancellation that spreads from a context to its descendants. Each context shares a
 * ContextState, and cancel(), an expired deadline and a finished parent all end in finish(), where
 * the first reason wins. Children register with the parent through onDone(), and that callback
 * holds the child weakly. Resetting a Subscription from another thread waits for its running
 * callback.
 */
#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace norvo::base {
namespace detail {

// Lock order: a child's mutex is never held while its parent's is taken;
// callbacks run with no context mutex held.
struct ContextState : std::enable_shared_from_this<ContextState> {
  // Guards done, err, deadline, callbacks, lastId, running and runningThread.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<Error> err;
  std::optional<Clock::time_point> deadline;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::uint64_t lastId = 0;
  std::uint64_t running = 0;             // callback id being run, 0 when none
  std::thread::id runningThread;
  std::condition_variable runningDone;
  Context::Subscription parentSub;       // our registration with the parent
  Timer deadlineTimer;

  // Later calls return at once and leave err unchanged. Waiters are woken before the callbacks
  // run, so a return from wait() does not mean that the callbacks are finished.
  void finish(Error why) {
    std::unique_lock lock(mu);
    if (done) return;
    done = true;
    err = std::move(why);
    cv.notify_all();
    // One callback at a time, taken out under the lock, so that a
    // Subscription being reset either removes its callback first or sees it
    // running and waits.
    while (!callbacks.empty()) {
      auto first = callbacks.begin();
      std::function<void()> fn = std::move(first->second);
      running = first->first;
      runningThread = std::this_thread::get_id();
      callbacks.erase(first);
      lock.unlock();
      // Runs unlocked so that fn may use this context, for instance to read err(); callbacks is
      // looked at afresh on the next round.
      fn();
      lock.lock();
      running = 0;
      runningDone.notify_all();
    }
  }
};

}  // namespace detail

using detail::ContextState;

Context Context::background() { return Context(std::make_shared<ContextState>()); }

Context Context::withCancel(const Context& parent) {
  auto state = std::make_shared<ContextState>();
  // Copied for reading only; no timer is set here, because the parent's end reaches the child
  // through parentSub.
  state->deadline = parent.deadline();
  std::weak_ptr<ContextState> weak = state;
  // Weak because the parent's own state stores this callback; a strong reference would keep the
  // parent alive through itself.
  std::weak_ptr<ContextState> weakParent = parent.state_;
  // A child ends for its parent's reason.
  state->parentSub = parent.onDone([weak, weakParent] {
    auto s = weak.lock();
    if (!s) return;
    auto p = weakParent.lock();
    std::optional<Error> why;
    if (p) {
      std::lock_guard lock(p->mu);
      why = p->err;
    }
    s->finish(why.value_or(Error(kContextCanceled)));
  });
  return Context(state);
}

Context Context::withDeadline(const Context& parent, Clock::time_point deadline) {
  Context child = withCancel(parent);
  auto& state = child.state_;
  {
    std::lock_guard lock(state->mu);
    // An earlier inherited deadline stands: with a parent due in 5 s, asking for 10 s leaves 5 s
    // and needs no timer of its own.
    if (state->deadline && *state->deadline <= deadline) return child;
    state->deadline = deadline;
  }
  auto now = Clock::now();
  if (deadline <= now) {
    state->finish(Error(kDeadlineExceeded));
    return child;
  }
  // The state owns the timer, so a strong capture would form a cycle.
  std::weak_ptr<ContextState> weak = state;
  state->deadlineTimer = Timer(deadline - now, [weak] {
    if (auto s = weak.lock()) s->finish(Error(kDeadlineExceeded));
  });
  return child;
}

Context Context::withTimeout(const Context& parent, Clock::duration timeout) {
  return withDeadline(parent, Clock::now() + timeout);
}

void Context::cancel() const { state_->finish(Error(kContextCanceled)); }

bool Context::done() const {
  std::lock_guard lock(state_->mu);
  return state_->done;
}

std::optional<Error> Context::err() const {
  std::lock_guard lock(state_->mu);
  return state_->err;
}

std::optional<Clock::time_point> Context::deadline() const {
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

void Context::wait() const {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->done; });
}

// Returns whether the context is done; false means that the timeout passed first.
bool Context::waitFor(Clock::duration timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->done; });
}

// On a context already done, fn runs at once on the calling thread and the returned Subscription
// is empty.
Context::Subscription Context::onDone(std::function<void()> fn) const {
  Subscription sub;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->done) {
      sub.state_ = state_;
      sub.id_ = ++state_->lastId;
      state_->callbacks.emplace(sub.id_, std::move(fn));
      return sub;
    }
  }
  // Called after the lock is released: the callback from withCancel() locks this same mutex to
  // read err.
  fn();
  return sub;
}

Context::Subscription::Subscription(Subscription&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

Context::Subscription& Context::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    // Drops the old registration first, which may wait for its callback to finish.
    reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void Context::Subscription::reset() {
  if (!state_) return;
  {
    std::unique_lock lock(state_->mu);
    // A successful erase means the callback will never run. If it is running on another thread,
    // wait for it, so that what it uses may be destroyed after reset(). On the callback's own
    // thread waiting would deadlock, so reset() returns while it still runs.
    if (state_->callbacks.erase(id_) == 0 && state_->running == id_ &&
        state_->runningThread != std::this_thread::get_id())
      state_->runningDone.wait(lock, [&] { return state_->running != id_; });
  }
  state_.reset();
  id_ = 0;
}

}  // namespace norvo::base
