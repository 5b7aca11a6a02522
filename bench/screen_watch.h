// The screen of an X display, as the server shows it: when a drawing first
// puts a given colour on it. Kept apart from the benchmarks' other code, as
// X11's headers define macros (Status, None, Bool) that break their
// neighbours.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace norvo::bench {

class ScreenWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // Watches every drawing on the root window of `display` (":N"); dies
  // when the display or its damage extension is missing.
  explicit ScreenWatch(const std::string& display);
  ~ScreenWatch();
  ScreenWatch(const ScreenWatch&) = delete;
  ScreenWatch& operator=(const ScreenWatch&) = delete;

  // Forgets the drawings reported so far.
  void drain();
  // Moves the pointer to `x`, `y` of the screen. Without a window manager
  // the keyboard goes to the window under the pointer.
  void pointTo(int x, int y);
  // The moment the first drawing reached this client that fell inside a
  // window at least 200 by 200 that was mapped from now on; none when
  // none came within `limit`. The window gets the keyboard as it maps, as
  // a window manager gives it to a new window.
  std::optional<Clock::time_point> waitForWindowDrawn(std::chrono::milliseconds limit);
  // Presses and lets go of the key of `keysym` (an X keysym name, "1")
  // with Ctrl and Shift held, through the server's test extension.
  void pressWithCtrlShift(const std::string& keysym);
  // The moment the first drawing reported from now on that holds at least
  // `pixels` pixels of `rgb` (0xRRGGBB) reached this client; none when none
  // came within `limit`.
  std::optional<Clock::time_point> waitForColour(std::uint32_t rgb, int pixels, std::chrono::milliseconds limit);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace norvo::bench
