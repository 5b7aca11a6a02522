#include "engine/keeper/clock.h"

namespace norvo::keeper {
namespace {

using std::chrono::system_clock;

class SystemClock final : public Clock {
 public:
  system_clock::time_point now() const override { return system_clock::now(); }
  base::Timer after(std::chrono::nanoseconds delay, std::function<void()> fn) const override {
    return base::Timer(delay, std::move(fn));
  }
};

class ScaledClock final : public Clock {
 public:
  explicit ScaledClock(double rate) : rate_(rate) {}

  system_clock::time_point now() const override {
    const std::chrono::duration<double, std::nano> passed = base::Clock::now() - steadyStart_;
    return start_ + std::chrono::duration_cast<system_clock::duration>(passed * rate_);
  }
  base::Timer after(std::chrono::nanoseconds delay, std::function<void()> fn) const override {
    if (rate_ <= 0) return {};
    const std::chrono::duration<double, std::nano> real = delay / rate_;
    return base::Timer(std::chrono::duration_cast<base::Clock::duration>(real), std::move(fn));
  }

 private:
  const double rate_;
  const system_clock::time_point start_ = system_clock::now();
  const base::Clock::time_point steadyStart_ = base::Clock::now();
};

}  // namespace

const Clock& systemClock() {
  static const SystemClock clock;
  return clock;
}

std::unique_ptr<Clock> scaledClock(double rate) { return std::make_unique<ScaledClock>(rate); }

}  // namespace norvo::keeper
