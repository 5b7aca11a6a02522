#include "engine/keeper/detail/async_modes.h"

namespace norvo::keeper::detail {

AsyncModes::AsyncModes(term::Options options) : term_(std::move(options)), feeder_([this] { feed(); }) {}

AsyncModes::~AsyncModes() {
  {
    std::lock_guard lock(mu_);
    done_ = true;
    cv_.notify_all();
  }
  feeder_.join();
}

void AsyncModes::resize(TermSize size) {
  std::lock_guard lock(mu_);
  steps_.push_back({{}, size});
  cv_.notify_all();
}

void AsyncModes::write(std::string_view bytes) {
  if (bytes.empty()) return;
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return queued_ <= kMaxQueued; });
  steps_.push_back({std::string(bytes), {}});
  queued_ += bytes.size();
  cv_.notify_all();
}

std::string AsyncModes::modeSequences() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return steps_.empty() && !busy_; });
  return term_.modeSequences();
}

void AsyncModes::feed() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return !steps_.empty() || done_; });
    if (steps_.empty()) return;
    Step step = std::move(steps_.front());
    steps_.pop_front();
    busy_ = true;
    lock.unlock();
    // Only the feeder touches the terminal while busy_ is set or steps wait.
    if (step.size.columns > 0) term_.resize(step.size.columns, step.size.rows);
    else term_.write(step.bytes);
    lock.lock();
    busy_ = false;
    queued_ -= step.bytes.size();
    cv_.notify_all();
  }
}

}  // namespace norvo::keeper::detail
