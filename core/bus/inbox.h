// What the dispatcher thread waits on: two bounded lanes under one lock.
//
// The message lane carries the app's serialized requests, the task lane the
// actions that other threads of the core hand to the dispatcher. Order holds
// within each lane; between the lanes the dispatcher alternates, so a stream
// of tasks never starves the app's input and the other way round. Closing
// wakes every waiter at once: pushes fail from then on and whatever is still
// queued is dropped unrun, because a stopped core must not act on it. Dropped
// at once, not kept: a task may hold the core that owns this inbox, and kept
// it would keep that core, and every thread the core ends only when it goes,
// alive for good.
//
// A message may also be handled on the thread that brings it, in the
// dispatcher's stead (runIfIdle), when the dispatcher has nothing in hand
// and nothing waits: it would have been taken next all the same, and
// meanwhile the dispatcher takes nothing, so the order holds.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace norvo::bus {

using Task = std::function<void()>;

class Inbox {
 public:
  // One item for the dispatcher: an app message or a task.
  using Item = std::variant<std::string, Task>;

  explicit Inbox(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;

  // Waits for room in the message lane. False when closed before or during the wait.
  bool pushMessage(std::string message) { return push(messages_, roomForMessage_, std::move(message)); }
  // Waits for room in the task lane. False when closed before or during the wait.
  bool pushTask(Task task) { return push(tasks_, roomForTask_, std::move(task)); }
  // Adds a task without waiting. False when the lane is full or closed.
  bool tryPushTask(Task task);

  // Runs `handle` on the calling thread when the dispatcher is between items
  // and both lanes are empty, keeping the dispatcher from taking anything
  // until it returns. `handle` says whether it dealt with the message; false
  // when it did not or was not run, and the caller pushes the message.
  bool runIfIdle(const std::function<bool()>& handle);

  // Waits for the next item. Nothing once closed. The item is in hand
  // until the next call.
  std::optional<Item> next();

  // Drops what is queued. A dropped task may hold the last reference to this
  // inbox's owner: nothing of the inbox is touched once they go.
  void close();
  bool closed() const;

 private:
  template <class T>
  bool push(std::deque<T>& lane, std::condition_variable& room, T value) {
    std::unique_lock lock(mu_);
    room.wait(lock, [&] { return closed_ || lane.size() < capacity_; });
    if (closed_) return false;
    lane.push_back(std::move(value));
    lock.unlock();
    // Told after the lock goes, so the dispatcher does not wake to wait for it.
    ready_.notify_one();
    return true;
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable ready_;
  std::condition_variable roomForMessage_;
  std::condition_variable roomForTask_;
  std::deque<std::string> messages_;
  std::deque<Task> tasks_;
  bool taskFirst_ = false;  // which lane the next take looks at first
  bool closed_ = false;
  bool inHand_ = false;   // the dispatcher handles what next() gave it
  bool runner_ = false;   // a runIfIdle caller handles a message
};

}  // namespace norvo::bus
