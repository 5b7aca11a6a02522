/*
 * Keeps the set of reasons for being away and tells of a change when the set fills or empties.
 * begin and the idle check fill it; end never leaves it empty but puts kIdle in, so the way back
 * leads through check, or a new start. Each change replaces the timer token, which retires the old
 * ticks.
 */
#include "platform/user_presence.h"

namespace norvo::platform {

UserPresence::UserPresence(std::shared_ptr<MainQueue> queue, Sources sources)
    : queue_(std::move(queue)), sources_(std::move(sources)) {}

UserPresence::~UserPresence() { *alive_ = false; }

void UserPresence::start() {
  here_ = true;
  away_.clear();
  awaySince_.reset();
  if (sources_.tell) sources_.tell(true);
  schedule(kHereEvery);
}

void UserPresence::stop() { timer_.reset(); }

void UserPresence::schedule(std::chrono::seconds every) {
  timer_ = std::make_shared<int>(0);
  arm(every, timer_);
}

void UserPresence::arm(std::chrono::seconds every, std::weak_ptr<int> token) {
  std::weak_ptr<bool> alive = alive_;
  queue_->postAfter(every, [this, alive, token, every] {
    if (alive.expired() || token.expired()) return;
    // Armed before the check, because the check may replace `timer_`; this queued tick then finds
    // its token expired.
    arm(every, token);
    check();
  });
}

void UserPresence::goAway() {
  here_ = false;
  if (sources_.tell) sources_.tell(false);
  schedule(kAwayEvery);
}

void UserPresence::begin(Reason reason) {
  const bool wasHere = away_.empty();
  away_.insert(reason);
  awaySince_ = sources_.now();
  if (wasHere) goAway();
}

void UserPresence::end(Reason reason) {
  away_.erase(reason);
  // Back only once input shows it.
  if (away_.empty()) away_.insert(Reason::kIdle);
}

void UserPresence::check() {
  const std::optional<double> idle = sources_.idle ? sources_.idle() : std::nullopt;
  const auto lastInput = [&] {
    return sources_.now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*idle));
  };
  if (away_.empty()) {
    const std::optional<double> limit = sources_.idleLimit ? sources_.idleLimit() : std::nullopt;
    if (!idle || !limit || *idle < *limit) return;
    away_.insert(Reason::kIdle);
    // Counted from the last input: noticed after 910 idle seconds, the absence began 910 seconds
    // ago.
    awaySince_ = lastInput();
    goAway();
    return;
  }
  // The last input must be later than `awaySince_`, so the input that preceded the absence cannot
  // end it.
  if (away_.size() == 1 && away_.contains(Reason::kIdle) && awaySince_) {
    // Without an idle source nothing can show input: the end of the last
    // other reason is all there is to go by.
    if (idle && lastInput() <= *awaySince_) return;
    away_.clear();
    awaySince_.reset();
    here_ = true;
    if (sources_.tell) sources_.tell(true);
    schedule(kHereEvery);
  }
}

}  // namespace norvo::platform
