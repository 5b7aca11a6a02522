#include "engine/keeper/detail/async_modes.h"


namespace norvo::keeper::detail {

AsyncModes::AsyncModes(term::Options options) : options_(std::move(options)) {}

AsyncModes::~AsyncModes() {
  base::Thread feeder;
  {
    std::lock_guard lock(mu_);
    done_ = true;
    cv_.notify_all();
    feeder = std::move(feeder_);
  }
  if (feeder.joinable()) feeder.join();
}

void AsyncModes::resize(TermSize size) {
  std::unique_lock lock(mu_);
  if (!term_) {
    // Nothing written yet: the terminal is made at this size when it is.
    options_.columns = size.columns;
    options_.rows = size.rows;
    return;
  }
  steps_.push_back({{}, size});
  startFeeder(lock);
}

void AsyncModes::write(std::string_view bytes) {
  if (bytes.empty()) return;
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return queued_ <= kMaxQueued; });
  if (!term_) {
    term_ = std::make_unique<term::Terminal>(options_);
    term_->write(settled_);  // the modes of the one let go, if any
  }
  steps_.push_back({std::string(bytes), {}});
  queued_ += bytes.size();
  startFeeder(lock);
}

std::string AsyncModes::modeSequences() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return steps_.empty() && !busy_; });
  return term_ ? term_->modeSequences() : settled_;
}

bool AsyncModes::live() const {
  std::lock_guard lock(mu_);
  return term_ != nullptr;
}

bool AsyncModes::feeding() const {
  std::lock_guard lock(mu_);
  return feeding_;
}

void AsyncModes::apply(const Step& step) {
  if (step.size.columns > 0) term_->resize(step.size.columns, step.size.rows);
  else term_->write(step.bytes);
}

void AsyncModes::startFeeder(std::unique_lock<std::mutex>& lock) {
  if (feeding_) {
    cv_.notify_all();
    return;
  }
  // A feeder that ended has let go of mu_ for good once feeding_ is clear,
  // so waiting for it here holds nothing up.
  if (feeder_.joinable()) feeder_.join();
  if (auto feeder = base::Thread::start([this] { feed(); })) {
    feeder_ = std::move(*feeder);
    feeding_ = true;
    return;
  }
  // No thread to be had: the steps are applied by their writer, which
  // waits for them as it would for a full queue.
  busy_ = true;
  while (!steps_.empty()) {
    Step step = std::move(steps_.front());
    steps_.pop_front();
    lock.unlock();
    apply(step);
    lock.lock();
    queued_ -= step.bytes.size();
  }
  busy_ = false;
  cv_.notify_all();
}

void AsyncModes::feed() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (!cv_.wait_for(lock, kLinger, [&] { return !steps_.empty() || done_; }) || steps_.empty()) {
      // Nothing more to do for a while: the terminal goes too, its modes stay.
      if (term_) settled_ = term_->modeSequences();
      term_.reset();
      feeding_ = false;
      return;
    }
    Step step = std::move(steps_.front());
    steps_.pop_front();
    busy_ = true;
    lock.unlock();
    // Only the feeder touches the terminal while busy_ is set or steps wait.
    apply(step);
    lock.lock();
    busy_ = false;
    queued_ -= step.bytes.size();
    cv_.notify_all();
  }
}

}  // namespace norvo::keeper::detail
