#include "textviewer/build_pool.h"

#include <memory>
#include <mutex>

#include "base/queue.h"
#include "base/thread.h"

namespace norvo::textviewer {
namespace {

// Two threads: one viewer's build and another's (or a recolouring) overlap,
// and more would only contend for the cores the terminals draw with.
constexpr int kBuildThreads = 2;
constexpr std::size_t kBuildBacklog = 1024;

class BuildPool {
 public:
  // False, with `job` untouched, when no thread serves the pool.
  bool run(std::function<void()>& job) {
    std::call_once(started_, [this] { start(); });
    if (threads_ == 0) return false;
    jobs_->push(std::move(job));  // the queue is never closed
    return true;
  }

 private:
  void start() {
    for (int i = 0; i < kBuildThreads; ++i) {
      auto status = base::startThread([jobs = jobs_] {
        base::nameThisThread("viewer-build");
        while (auto job = jobs->pop()) (*job)();
      });
      if (status) ++threads_;
    }
  }

  std::once_flag started_;
  int threads_ = 0;
  std::shared_ptr<base::Queue<std::function<void()>>> jobs_ =
      std::make_shared<base::Queue<std::function<void()>>>(kBuildBacklog);
};

}  // namespace

void runOnBuildPool(std::function<void()> job) {
  // Never destroyed: its threads outlive every static destructor.
  static auto* const pool = new BuildPool();
  if (!pool->run(job)) job();
}

}  // namespace norvo::textviewer
