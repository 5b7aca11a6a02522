// `tovrel-keeper keep` with an observer for tests: every notice, and every
// change of what the keeper's View shows, becomes one JSON line appended to
// the file named by NORVO_OBSERVED. Like the push service's observer, it only
// queues notices and reads the View from a task of its own.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "base/json.h"
#include "engine/keeper/keeper.h"

namespace {

using norvo::keeper::Notice;
using norvo::keeper::View;

class FileObserver final : public norvo::keeper::Observer {
 public:
  FileObserver(View& view, const char* path)
      : view_(view), fd_(::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {
    task_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }

  void notice(const Notice& n) override {
    std::lock_guard lock(mu_);
    pending_.push_back(n);
    wake_.notify_one();
  }

 private:
  void write(const norvo::base::Json& j) {
    std::string line = norvo::base::dumpLine(j) + "\n";
    (void)!::write(fd_, line.data(), line.size());
  }

  void run(std::stop_token stop) {
    norvo::base::Json shown;
    while (!stop.stop_requested()) {
      std::vector<Notice> notices;
      {
        std::unique_lock lock(mu_);
        wake_.wait_for(lock, stop, std::chrono::milliseconds(50), [this] { return !pending_.empty(); });
        notices.swap(pending_);
      }
      for (const Notice& n : notices) {
        write({{"notice", n.kind},
               {"state", n.status.state},
               {"status_kind", n.status.kind},
               {"title", n.title},
               {"body", n.body},
               {"command", n.command},
               {"has_duration", n.duration.count() >= 0},
               {"at", std::chrono::duration_cast<std::chrono::seconds>(n.at.time_since_epoch()).count()}});
      }
      norvo::base::Json view = {{"keeper_id", view_.keeperId()},
                                {"title", view_.title()},
                                {"status", view_.status().state},
                                {"program", view_.program()},
                                {"started_by", view_.startedBy() ? view_.startedBy()->client : ""},
                                {"looking", view_.looking({}, std::chrono::system_clock::now())}};
      if (view != shown) write({{"view", view}});
      shown = std::move(view);
    }
  }

  View& view_;
  int fd_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  std::vector<Notice> pending_;
  std::jthread task_;
};

}  // namespace

int main() {
  const char* path = std::getenv("NORVO_OBSERVED");
  if (path == nullptr) return 2;
  return norvo::keeper::run([path](View& view) { return std::make_unique<FileObserver>(view, path); });
}
