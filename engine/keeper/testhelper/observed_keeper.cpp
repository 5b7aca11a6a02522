// `tovrel-keeper keep` with an observer for tests: every notice, and every
// change of what the keeper's View shows, becomes one JSON line appended to
// the file named by NORVO_OBSERVED. Like the push service's observer, it only
// queues notices and reads the View from a task of its own.
//
// NORVO_CLOCK_RATE puts the keeper on a clock that runs that many times as
// fast as the system's (0: it stands still); the observer then also writes
// {"clock": seconds} each time the clock passes a whole hour. NORVO_LOOK_AHEAD
// (seconds, separated by commas) adds "looking_ahead": whether a client looks
// that far ahead of the clock's now.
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

using norvo::keeper::Clock;
using norvo::keeper::Notice;
using norvo::keeper::View;
using std::chrono::system_clock;

std::vector<std::chrono::seconds> aheadOf(const char* list) {
  std::vector<std::chrono::seconds> out;
  for (const char* p = list; p != nullptr && *p != '\0';) {
    char* end = nullptr;
    out.emplace_back(std::strtoll(p, &end, 10));
    p = *end == ',' ? end + 1 : nullptr;
  }
  return out;
}

class FileObserver final : public norvo::keeper::Observer {
 public:
  FileObserver(View& view, const char* path, const Clock& clock, bool hours)
      : view_(view),
        fd_(::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)),
        clock_(clock),
        hours_(hours),
        ahead_(aheadOf(std::getenv("NORVO_LOOK_AHEAD"))) {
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
    std::int64_t hour = -1;
    while (!stop.stop_requested()) {
      std::vector<Notice> notices;
      {
        std::unique_lock lock(mu_);
        wake_.wait_for(lock, stop, std::chrono::milliseconds(50), [this] { return !pending_.empty(); });
        notices.swap(pending_);
      }
      const system_clock::time_point now = clock_.now();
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
                                {"looking", view_.looking({}, now)}};
      if (!ahead_.empty()) {
        view["looking_ahead"] = norvo::base::Json::array();
        for (auto a : ahead_) view["looking_ahead"].push_back(view_.looking({}, now + a));
      }
      if (view != shown) write({{"view", view}});
      shown = std::move(view);
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
      if (hours_ && seconds / 3600 != hour) {
        hour = seconds / 3600;
        write({{"clock", seconds}});
      }
    }
  }

  View& view_;
  int fd_;
  const Clock& clock_;
  const bool hours_;
  const std::vector<std::chrono::seconds> ahead_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  std::vector<Notice> pending_;
  std::jthread task_;
};

}  // namespace

int main() {
  const char* path = std::getenv("NORVO_OBSERVED");
  if (path == nullptr) return 2;
  const char* rate = std::getenv("NORVO_CLOCK_RATE");
  static const std::unique_ptr<Clock> scaled = rate ? norvo::keeper::scaledClock(std::strtod(rate, nullptr)) : nullptr;
  const Clock& clock = scaled ? *scaled : norvo::keeper::systemClock();
  return norvo::keeper::run(
      [path, &clock](View& view) { return std::make_unique<FileObserver>(view, path, clock, scaled != nullptr); },
      clock);
}
