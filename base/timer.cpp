#include "base/timer.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/thread.h"

namespace norvo::base {
namespace {

// The process's timer thread. Entries are keyed by (deadline, id) so equal
// deadlines fire in the order they were set. The thread is made by the first
// timer and ends after a while with none, so a process (or a core stopped
// inside one) that no longer uses timers keeps no thread for them.
class TimerService {
 public:
  static TimerService& instance() {
    static TimerService* service = new TimerService();  // never destroyed: timers may outlive main
    return *service;
  }

  // The timer's id, or 0 when there is no thread to run it and none can be made.
  std::uint64_t add(Clock::time_point when, std::function<void()> fn) {
    std::lock_guard lock(mu_);
    if (!threadRuns_) {
      if (!startThread([this] {
            nameThisThread("norvo-timer");
            run();
          }))
        return 0;
      threadRuns_ = true;
    }
    std::uint64_t id = ++lastId_;
    entries_.emplace(Key{when, id}, std::move(fn));
    deadlineOf_.emplace(id, when);
    cv_.notify_all();
    return id;
  }

  bool remove(std::uint64_t id) {
    std::unique_lock lock(mu_);
    auto it = deadlineOf_.find(id);
    if (it != deadlineOf_.end()) {
      auto entry = entries_.find(Key{it->second, id});
      std::function<void()> fn = std::move(entry->second);
      entries_.erase(entry);
      deadlineOf_.erase(it);
      // What the callback holds may own timers of its own, which take the
      // lock as they go.
      lock.unlock();
      fn = nullptr;
      return true;
    }
    if (running_ == id && std::this_thread::get_id() != threadId_)
      doneCv_.wait(lock, [&] { return running_ != id; });
    return false;
  }

  bool pending(std::uint64_t id) {
    std::lock_guard lock(mu_);
    return deadlineOf_.contains(id);
  }

 private:
  using Key = std::pair<Clock::time_point, std::uint64_t>;

  void run() {
    std::unique_lock lock(mu_);
    threadId_ = std::this_thread::get_id();
    for (;;) {
      if (entries_.empty()) {
        if (!cv_.wait_for(lock, kIdleLinger, [&] { return !entries_.empty(); })) {
          threadRuns_ = false;
          threadId_ = {};
          return;
        }
        continue;
      }
      auto first = entries_.begin();
      // A copy: the wait reads the deadline again after waking, and the
      // entry may have been removed by then.
      const Clock::time_point deadline = first->first.first;
      if (Clock::now() < deadline) {
        cv_.wait_until(lock, deadline);
        continue;
      }
      std::uint64_t id = first->first.second;
      std::function<void()> fn = std::move(first->second);
      entries_.erase(first);
      deadlineOf_.erase(id);
      running_ = id;
      lock.unlock();
      fn();
      // Let go of what the callback holds before the lock is taken again:
      // the last hold on an object that owns a timer stops that timer,
      // which takes the lock, on this very thread.
      fn = nullptr;
      lock.lock();
      running_ = 0;
      doneCv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable doneCv_;
  std::map<Key, std::function<void()>> entries_;
  std::map<std::uint64_t, Clock::time_point> deadlineOf_;
  std::uint64_t lastId_ = 0;
  std::uint64_t running_ = 0;
  bool threadRuns_ = false;
  std::thread::id threadId_;
  // How long the thread waits for a new timer before it ends.
  static constexpr std::chrono::seconds kIdleLinger{2};
};

}  // namespace

Timer::Timer(Clock::duration delay, std::function<void()> fn)
    : id_(TimerService::instance().add(Clock::now() + delay, std::move(fn))) {}

Timer::~Timer() { stop(); }

Timer::Timer(Timer&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    stop();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

bool Timer::stop() {
  if (id_ == 0) return false;
  return TimerService::instance().remove(std::exchange(id_, 0));
}

bool Timer::pending() const { return id_ != 0 && TimerService::instance().pending(id_); }

}  // namespace norvo::base
