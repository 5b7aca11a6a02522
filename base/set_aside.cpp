#include "base/set_aside.h"

#include <mutex>
#include <utility>

namespace norvo::base {
namespace {

struct Told {
  std::mutex mu;  // guards the rest
  SetAsideSink sink;
  std::vector<SetAside> kept;
};

Told& told() {
  static Told t;
  return t;
}

}  // namespace

void tellSetAside(SetAside report) {
  SetAsideSink sink;
  {
    std::lock_guard lock(told().mu);
    if (!told().sink) {
      told().kept.push_back(std::move(report));
      return;
    }
    sink = told().sink;
  }
  // Called outside the lock: the sink may tell again.
  sink(report);
}

SetAsideSink setSetAsideSink(SetAsideSink sink) {
  std::vector<SetAside> kept;
  SetAsideSink previous;
  {
    std::lock_guard lock(told().mu);
    previous = std::move(told().sink);
    told().sink = sink;
    if (sink) kept.swap(told().kept);
  }
  for (const SetAside& s : kept) sink(s);
  return previous;
}

std::vector<SetAside> takeSetAside() {
  std::lock_guard lock(told().mu);
  return std::exchange(told().kept, {});
}

}  // namespace norvo::base
