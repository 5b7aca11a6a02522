// SharedCheck: a check that puts something on screen, such as the request
// for the owner's approval, runs at most once at a time.
//
// A caller that asks while a check runs either joins it and gets its outcome,
// or waits for it to end and then runs its own. Only a caller that is not
// exclusive joins, only a run that is shared takes joiners, and only callers
// of the same purpose share a run: logins join logins, and a device removal
// never takes a login's approval, nor a login a removal's. A caller that only
// waited ignores the outcome it waited for and asks again, in the order the
// waiters came.
//
// Everything runs on the main thread through callbacks: `run` never calls
// `done` inside itself, and outcomes reach the callers on a later turn of the
// main queue, however the check itself answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/main_queue.h"
#include "platform/system_log.h"

namespace norvo::session {

// The shared check's log: the app's subsystem, category "owner".
void ownerLog(platform::SystemLogLevel level, std::string_view text);

template <class T>
class SharedCheck : public std::enable_shared_from_this<SharedCheck<T>> {
 public:
  using Outcome = base::Result<T>;
  using Done = std::function<void(const Outcome&)>;
  // Runs the check; calls its argument once with the outcome, on any thread.
  using Check = std::function<void(Done)>;

  static std::shared_ptr<SharedCheck> make(std::shared_ptr<platform::MainQueue> queue) {
    return std::shared_ptr<SharedCheck>(new SharedCheck(std::move(queue)));
  }

  // Runs `check` for `purpose`, or joins or waits for the run on screen;
  // `done` gets the outcome of the run the caller took part in.
  void run(bool exclusive, std::string purpose, Check check, Done done) {
    if (running_) {
      if (!exclusive && running_->shared && running_->purpose == purpose) {
        ++joined_;
        ownerLog(platform::SystemLogLevel::notice, "a check on screen is shared");
        running_->callers.push_back(std::move(done));
        return;
      }
      ++waited_;
      running_->waiters.push_back(
          [this, exclusive, purpose = std::move(purpose), check = std::move(check), done = std::move(done)]() mutable {
            run(exclusive, std::move(purpose), std::move(check), std::move(done));
          });
      return;
    }
    const std::uint64_t id = nextRun_++;
    running_ = Run{id, !exclusive, std::move(purpose), {std::move(done)}, {}};
    std::weak_ptr<SharedCheck> weak = this->weak_from_this();
    std::weak_ptr<platform::MainQueue> queue = queue_;
    check([weak, queue, id](const Outcome& outcome) {
      auto q = queue.lock();
      if (!q) return;
      q->post([weak, id, outcome] {
        if (auto self = weak.lock()) self->finish(id, outcome);
      });
    });
  }

  bool running() const { return running_.has_value(); }
  // Callers that joined a running shared check, and callers that waited
  // for a running check instead; only counted.
  std::size_t joined() const { return joined_; }
  std::size_t waited() const { return waited_; }

 private:
  struct Run {
    std::uint64_t id;
    bool shared;
    std::string purpose;
    std::vector<Done> callers;  // the starter, then the joiners
    std::vector<std::function<void()>> waiters;
  };

  explicit SharedCheck(std::shared_ptr<platform::MainQueue> queue) : queue_(std::move(queue)) {}

  // The run is cleared before anyone hears of it, so a waiter that runs
  // again finds no check on screen.
  void finish(std::uint64_t id, const Outcome& outcome) {
    if (!running_ || running_->id != id) return;
    Run ended = std::move(*running_);
    running_.reset();
    for (auto& done : ended.callers) done(outcome);
    for (auto& waiter : ended.waiters) waiter();
  }

  std::shared_ptr<platform::MainQueue> queue_;
  std::optional<Run> running_;
  std::uint64_t nextRun_ = 1;
  std::size_t joined_ = 0;
  std::size_t waited_ = 0;
};

}  // namespace norvo::session
