#include "engine/termhost/pacer.h"

#include <utility>

namespace norvo::termhost {
namespace {

class SystemClock final : public PacerClock {
 public:
  base::Clock::time_point now() override { return base::Clock::now(); }

  std::unique_ptr<Timer> after(base::Clock::duration delay, std::function<void()> fn) override {
    return std::make_unique<SystemTimer>(delay, std::move(fn));
  }

 private:
  class SystemTimer final : public Timer {
   public:
    SystemTimer(base::Clock::duration delay, std::function<void()> fn) : timer_(delay, std::move(fn)) {}

   private:
    base::Timer timer_;  // stops itself, waiting for a running callback, when destroyed
  };
};

}  // namespace

std::shared_ptr<PacerClock> PacerClock::system() {
  // Never destroyed: a shell's last pacer may be let go of on a thread that is
  // still finishing an attach while the process exits, after the statics went.
  static const auto* const clock = new std::shared_ptr<PacerClock>(std::make_shared<SystemClock>());
  return *clock;
}

Pacer::Pacer(std::shared_ptr<PacedTerminal> terminal, std::uint64_t terminalId, Send send,
             std::shared_ptr<PacerClock> clock)
    : terminal_(std::move(terminal)), id_(terminalId), send_(std::move(send)), clock_(std::move(clock)) {
  std::lock_guard lock(mu_);
  flush();
}

Pacer::~Pacer() { stop(); }

void Pacer::changed() {
  std::lock_guard lock(mu_);
  dirty_ = true;
  flush();
}

void Pacer::ack(std::uint64_t seq) {
  std::lock_guard lock(mu_);
  if (seq > sync_.acked && seq <= sync_.seq) sync_.acked = seq;
  flush();
}

void Pacer::startOver() {
  std::lock_guard lock(mu_);
  sync_ = Sync{};
  dirty_ = true;
  flush();
}

void Pacer::stop() {
  std::unique_ptr<PacerClock::Timer> timer;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    timer = std::move(timer_);
  }
  // Cancelled outside the lock: a callback already waiting for the lock must
  // be able to take it, see `stopped_` and return.
  timer.reset();
}

void Pacer::flush() {
  if (stopped_ || !dirty_ || scheduled_) return;
  if (sync_.seq - sync_.acked >= kMaxUnacked) return;  // the next ack flushes again
  const base::Clock::time_point now = clock_->now();
  if (terminal_->syncHeld()) {
    if (!heldSince_) heldSince_ = now;
    if (now - *heldSince_ < kSyncHold) {
      flushAfter(*heldSince_ + kSyncHold - now);
      return;
    }
  } else {
    heldSince_.reset();
  }
  const base::Clock::duration interval = flooded_ ? kFloodInterval : kFrameInterval;
  if (lastFrame_ && now - *lastFrame_ < interval) {
    flushAfter(*lastFrame_ + interval - now);
    return;
  }
  BuiltFrame built = terminal_->frame(sync_);
  // A start-over's remaining history goes out with the following flushes.
  dirty_ = built.more;
  if (!built.frame) return;
  ++sync_.seq;
  built.frame->stamp(id_, sync_.seq);
  lastFrame_ = now;
  flooded_ = built.flood;
  send_(std::move(*built.frame));
}

void Pacer::flushAfter(base::Clock::duration delay) {
  scheduled_ = true;
  // Replacing a timer from inside its own callback is safe: the old one has
  // fired and its handle no longer waits.
  timer_ = clock_->after(delay, [this] { timerFired(); });
}

void Pacer::timerFired() {
  std::lock_guard lock(mu_);
  scheduled_ = false;
  flush();
}

}  // namespace norvo::termhost
