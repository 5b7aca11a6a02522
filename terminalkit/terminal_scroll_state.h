// TerminalScrollState: the scroll position of one terminal pane, shared by
// the pane (which makes it and keeps it), the view's controller (which
// writes the position and installs the two scrolling closures) and the
// scroll bar (which reads the position and calls the closures).
//
// Lines count from the oldest kept line (0). Each of the five values has its
// own observers; a setter given the value already held notifies nobody, so
// the controller may publish after every frame. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "base/observable.h"

namespace norvo::terminalkit {

class TerminalScrollState {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  // `movedAt` before the view ever scrolled.
  static constexpr TimePoint kDistantPast = TimePoint::min();

  TerminalScrollState() = default;
  TerminalScrollState(const TerminalScrollState&) = delete;
  TerminalScrollState& operator=(const TerminalScrollState&) = delete;

  // The line shown in the first visible row.
  std::int64_t top() const { return top_; }
  // `top` at the live screen; reachable positions are 0 to liveTop.
  std::int64_t liveTop() const { return liveTop_; }
  std::int64_t rows() const { return rows_; }
  // The program shows the alternate screen, which has no scrollback.
  bool alternate() const { return alternate_; }
  TimePoint movedAt() const { return movedAt_; }

  void setTop(std::int64_t value) { store(top_, value, topObservers_); }
  void setLiveTop(std::int64_t value) { store(liveTop_, value, liveTopObservers_); }
  void setRows(std::int64_t value) { store(rows_, value, rowsObservers_); }
  void setAlternate(bool value) { store(alternate_, value, alternateObservers_); }
  void setMovedAt(TimePoint value) { store(movedAt_, value, movedAtObservers_); }

  base::Observable& topObservers() { return topObservers_; }
  base::Observable& liveTopObservers() { return liveTopObservers_; }
  base::Observable& rowsObservers() { return rowsObservers_; }
  base::Observable& alternateObservers() { return alternateObservers_; }
  base::Observable& movedAtObservers() { return movedAtObservers_; }

  // Scrolls by lines: positive back into the history, negative towards the
  // live screen. Does nothing until a controller installs its own.
  std::function<void(std::int64_t)> scrollBy = [](std::int64_t) {};
  // Scrolls so that the given line becomes the first visible row.
  std::function<void(std::int64_t)> scrollTo = [](std::int64_t) {};

 private:
  template <class T>
  static void store(T& field, T value, base::Observable& observers) {
    if (field == value) return;
    field = value;
    observers.notify();
  }

  std::int64_t top_ = 0;
  std::int64_t liveTop_ = 0;
  std::int64_t rows_ = 1;
  bool alternate_ = false;
  TimePoint movedAt_ = kDistantPast;
  base::Observable topObservers_, liveTopObservers_, rowsObservers_, alternateObservers_, movedAtObservers_;
};

}  // namespace norvo::terminalkit
