/*
 * Every change to the lanes and flags happens under one mutex. The next() call takes one item per
 * call and marks it in hand until it is called again, while runIfIdle borrows that turn for the
 * calling thread. Closing empties both lanes and wakes all waiters.
 */
#include "core/bus/inbox.h"

namespace norvo::bus {

bool Inbox::tryPushTask(Task task) {
  std::lock_guard lock(mu_);
  if (closed_ || tasks_.size() >= capacity_) return false;
  tasks_.push_back(std::move(task));
  ready_.notify_one();
  return true;
}

bool Inbox::runIfIdle(const std::function<bool()>& handle) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || inHand_ || runner_ || !messages_.empty() || !tasks_.empty()) return false;
    runner_ = true;
  }
  const bool handled = handle();
  bool waiting;
  {
    std::lock_guard lock(mu_);
    runner_ = false;
    waiting = !messages_.empty() || !tasks_.empty();
  }
  // A push made while the handler ran may have woken the dispatcher in vain, since runner_ held it
  // back, so it is woken again here.
  if (waiting) ready_.notify_one();
  return handled;
}

std::optional<Inbox::Item> Inbox::next() {
  std::unique_lock lock(mu_);
  inHand_ = false;
  ready_.wait(lock, [&] { return closed_ || (!runner_ && (!messages_.empty() || !tasks_.empty())); });
  if (closed_) return std::nullopt;
  inHand_ = true;
  // The flag decides only when both lanes hold something, yet it flips on every take.
  bool takeTask = tasks_.empty() ? false : messages_.empty() ? true : taskFirst_;
  taskFirst_ = !taskFirst_;
  if (takeTask) {
    Item item(std::in_place_type<Task>, std::move(tasks_.front()));
    tasks_.pop_front();
    roomForTask_.notify_one();
    return item;
  }
  Item item(std::in_place_type<std::string>, std::move(messages_.front()));
  messages_.pop_front();
  roomForMessage_.notify_one();
  return item;
}

void Inbox::close() {
  // Declared outside the lock's scope so the tasks are destroyed after the mutex is released.
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped.swap(tasks_);
    messages_.clear();
    ready_.notify_all();
    roomForMessage_.notify_all();
    roomForTask_.notify_all();
  }
}

bool Inbox::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace norvo::bus
