// Tests only: a window over the real core hears the core through the main
// queue and its own widgets through Qt's event loop, so a wait turns both
// until what the test waits for has happened.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <functional>

#include "platform/main_queue.h"

namespace norvo::app_kit::testing {

// True once `done` holds; false when `limit` passed first. Neither loop
// waits long on its own, so a step that needs the other one is never held up.
inline bool untilDone(platform::ManualMainQueue& queue, const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  using namespace std::chrono_literals;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    queue.runUntil(done, 20ms);
  }
  return true;
}

}  // namespace norvo::app_kit::testing
