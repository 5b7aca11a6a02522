// A main-thread task written as a C++20 coroutine: it starts when awaited
// (or when `start` hands it to the main queue), suspends at its waits and
// resumes on the main queue, and hands its value or its exception to the
// task that awaits it.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/main_queue.h"

namespace norvo::pageagents {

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
  static void start(Task task, platform::MainQueue& queue) {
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
  platform::MainQueue& queue;
  platform::MainQueue::Clock::duration delay;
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
  platform::MainQueue& queue;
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

}  // namespace norvo::pageagents
