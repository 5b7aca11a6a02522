// A bounded, closeable queue between threads.
//
// push blocks while the queue is full; tryPush drops instead, for producers
// that must never wait. close() wakes every waiter: pushes fail from then on,
// and pops drain what is left before reporting the end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "base/context.h"

namespace norvo::base {

template <class T>
class Queue {
 public:
  explicit Queue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Waits for room. False when the queue is closed, before or during the wait.
  bool push(T value) { return pushUntil(std::move(value), nullptr); }
  // Like push, and false as well when ctx becomes done first.
  bool push(T value, const Context& ctx) { return pushUntil(std::move(value), &ctx); }
  // Adds without waiting. False when the queue is full or closed.
  bool tryPush(T value) {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(value));
    notEmpty_.notify_one();
    return true;
  }

  // Waits for an item. Nothing when the queue is closed and empty.
  std::optional<T> pop() {
    std::unique_lock lock(mu_);
    notEmpty_.wait(lock, [&] { return !items_.empty() || closed_; });
    return takeLocked();
  }
  // Waits at most `timeout`. Nothing on timeout, or when closed and empty.
  std::optional<T> popFor(Clock::duration timeout) {
    std::unique_lock lock(mu_);
    notEmpty_.wait_for(lock, timeout, [&] { return !items_.empty() || closed_; });
    return takeLocked();
  }
  // Waits until an item comes or ctx is done. Nothing when ctx is done first
  // or when closed and empty.
  std::optional<T> pop(const Context& ctx) {
    auto sub = wakeOn(ctx);
    std::unique_lock lock(mu_);
    notEmpty_.wait(lock, [&] { return !items_.empty() || closed_ || ctx.done(); });
    return takeLocked();
  }
  std::optional<T> tryPop() {
    std::lock_guard lock(mu_);
    return takeLocked();
  }

  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    notEmpty_.notify_all();
    notFull_.notify_all();
  }
  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }
  std::size_t capacity() const { return capacity_; }

 private:
  bool pushUntil(T value, const Context* ctx) {
    Context::Subscription sub;
    if (ctx != nullptr) sub = wakeOn(*ctx);
    std::unique_lock lock(mu_);
    notFull_.wait(lock, [&] {
      return closed_ || items_.size() < capacity_ || (ctx != nullptr && ctx->done());
    });
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(value));
    notEmpty_.notify_one();
    return true;
  }

  std::optional<T> takeLocked() {
    if (items_.empty()) return std::nullopt;
    std::optional<T> out(std::move(items_.front()));
    items_.pop_front();
    notFull_.notify_one();
    return out;
  }

  // Wakes this queue's waiters when ctx becomes done. The queue's mutex is
  // taken before notifying so a waiter between its check and its sleep
  // cannot miss the wake-up.
  Context::Subscription wakeOn(const Context& ctx) {
    return ctx.onDone([this] {
      std::lock_guard lock(mu_);
      notEmpty_.notify_all();
      notFull_.notify_all();
    });
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace norvo::base
