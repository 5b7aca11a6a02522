// The workers behind runTask.
#include "engine/host/pages/pages.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "base/thread.h"

namespace norvo::pages {
namespace {

// How long a worker waits for another task before it ends.
constexpr auto kIdle = std::chrono::seconds(10);

struct Pool {
  std::mutex mu;
  std::condition_variable more;
  std::deque<std::function<void()>> tasks;  // mu
  std::size_t idle = 0;                     // mu
};

// Never destroyed: idle workers may still wait on it while the program ends.
const std::shared_ptr<Pool>& pool() {
  static auto* p = new std::shared_ptr<Pool>(std::make_shared<Pool>());
  return *p;
}

void work(std::shared_ptr<Pool> p, std::function<void()> task) {
  base::nameThisThread("pages-task");
  for (;;) {
    task();
    task = nullptr;
    std::unique_lock lock(p->mu);
    ++p->idle;
    const bool got = p->more.wait_for(lock, kIdle, [&] { return !p->tasks.empty(); });
    --p->idle;
    if (!got) return;
    task = std::move(p->tasks.front());
    p->tasks.pop_front();
  }
}

}  // namespace

base::Status runTask(std::function<void()> task) {
  const auto& p = pool();
  {
    std::lock_guard lock(p->mu);
    // Every idle worker not yet woken for a queued task takes one.
    if (p->idle > p->tasks.size()) {
      p->tasks.push_back(std::move(task));
      p->more.notify_one();
      return {};
    }
  }
  return base::startThread([p, task = std::move(task)]() mutable { work(p, std::move(task)); });
}

}  // namespace norvo::pages
