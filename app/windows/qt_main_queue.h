// The main queue of the running app: closures posted from any thread run on
// the thread of Qt's event loop, in the order they were posted; delayed ones
// by a single-shot timer of that loop.
#pragma once

#include <QObject>
#include <thread>

#include "platform/main_queue.h"

namespace norvo::app_windows {

class QtMainQueue final : public platform::MainQueue {
 public:
  // Made on the thread that runs the event loop.
  QtMainQueue();
  ~QtMainQueue() override;

  void post(std::function<void()> fn) override;
  void postAfter(Clock::duration delay, std::function<void()> fn) override;
  bool onMainThread() const override;

 private:
  // Lives on the main thread; queued calls on it run there.
  QObject* receiver_;
  const std::thread::id main_;
};

}  // namespace norvo::app_windows
