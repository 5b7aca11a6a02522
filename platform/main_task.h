// A main-thread task written as a C++20 coroutine: it starts when awaited
// (or when `start` hands it to the main queue), suspends at its waits and
// resumes on the main queue, and hands its value or its exception to the
// task that awaits it. The waits: a delay on the main queue's clock, a
// callback-style call, and blocking work on a thread of its own.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "platform/main_queue.h"

namespace norvo::platform {

template <class T>
class Task;

namespace detail {

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;
  bool detached = false;

  std::suspend_always initial_suspend() noexcept { return {}; }
  template <class Promise>
  struct Final {
    bool await_ready() noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> h) noexcept {
      auto& p = h.promise();
      if (p.continuation) return p.continuation;
      if (p.detached) h.destroy();
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  void unhandled_exception() { error = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object();
  Final<Promise> final_suspend() noexcept { return {}; }
  void return_value(T v) { value = std::move(v); }
  T take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object();
  Final<Promise> final_suspend() noexcept { return {}; }
  void return_void() {}
  void take() {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace detail

template <class T = void>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  explicit Task(Handle h) : h_(h) {}
  Task(Task&& other) noexcept : h_(std::exchange(other.h_, {})) {}
  Task& operator=(Task&&) = delete;
  ~Task() {
    if (h_) h_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
    h_.promise().continuation = awaiting;
    return h_;
  }
  T await_resume() { return h_.promise().take(); }

  // Runs the task on its own from the main queue; it frees itself when done.
  // Only for tasks that catch what they throw.
  static void start(Task task, MainQueue& queue) {
    Handle h = std::exchange(task.h_, {});
    h.promise().detached = true;
    queue.post([h] { h.resume(); });
  }

 private:
  Handle h_;
};

namespace detail {
template <class T>
Task<T> Promise<T>::get_return_object() {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}
}  // namespace detail

// Suspends the task for `delay` on the main queue's clock.
struct Sleep {
  MainQueue& queue;
  MainQueue::Clock::duration delay;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) { queue.postAfter(delay, [h] { h.resume(); }); }
  void await_resume() const noexcept {}
};

// Suspends the task until a callback-style call completes, resuming it on
// the main queue with the completion's value. `call` is handed the
// completion function.
template <class Value>
struct Completion {
  using Done = std::function<void(Value)>;
  MainQueue& queue;
  std::function<void(Done)> call;
  std::shared_ptr<std::optional<Value>> value = std::make_shared<std::optional<Value>>();
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    call([h, value = value, queue = &queue](Value v) {
      *value = std::move(v);
      queue->post([h] { h.resume(); });
    });
  }
  Value await_resume() { return std::move(**value); }
};

// Suspends the task while `work` runs on a thread of its own (blocking
// network calls), resuming it on the main queue with the work's value.
// `work` must not touch main-thread state.
template <class Value>
struct OnWorker {
  std::shared_ptr<MainQueue> queue;
  std::function<Value()> work;
  std::shared_ptr<std::optional<Value>> value = std::make_shared<std::optional<Value>>();
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    std::thread([h, work = std::move(work), value = value, queue = queue] {
      *value = work();
      queue->post([h] { h.resume(); });
    }).detach();
  }
  Value await_resume() { return std::move(**value); }
};

namespace detail {
template <class T>
Task<void> handOn(Task<T> task, std::function<void(T)> done) {
  T value = co_await std::move(task);
  if (done) done(std::move(value));
}
inline Task<void> handOn(Task<void> task, std::function<void()> done) {
  co_await std::move(task);
  if (done) done();
}
}  // namespace detail

// Runs `task` on its own from the main queue and hands its value to `done`
// on the main thread. Only for tasks that catch what they throw.
template <class T>
void startThen(Task<T> task, MainQueue& queue, std::function<void(T)> done) {
  Task<void>::start(detail::handOn(std::move(task), std::move(done)), queue);
}
inline void startThen(Task<void> task, MainQueue& queue, std::function<void()> done) {
  Task<void>::start(detail::handOn(std::move(task), std::move(done)), queue);
}

}  // namespace norvo::platform
