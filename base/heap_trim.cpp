#include "base/heap_trim.h"

#include <malloc.h>

#include <mutex>

#include "base/thread.h"
#include "base/timer.h"

namespace norvo::base {

void trimHeapSoon() {
  // Never destroyed: a trim may be due while statics go.
  static auto* mu = new std::mutex;
  static auto* timer = new Timer;
  std::lock_guard lock(*mu);
  if (timer->pending()) return;
  // Trimming walks every heap under its lock, which may take milliseconds:
  // not on the timer thread, which others' timers share.
  *timer = Timer(kHeapTrimDelay, [] { (void)startThread([] { ::malloc_trim(0); }); });
}

}  // namespace norvo::base
