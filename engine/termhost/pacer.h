// Pacing of one terminal's frames to the app.
//
// However fast output arrives, a frame is built at most once every
// kFrameInterval, or kFloodInterval after a frame that scrolled a whole
// screen, at most kMaxUnacked frames wait for the app's
// acknowledgement at any time, and while the program holds synchronized
// output the first flush that finds the hold waits up to kSyncHold, so that
// the app sees the finished picture. Changes in between fold into the next
// frame through the builder's line versions (frame.h).
//
// A flush sends a frame when all of these hold: something changed or older
// history is still due; fewer than kMaxUnacked frames are unacknowledged;
// the interval has passed since the previous frame; and the program does
// not hold synchronized output, or the hold has lasted kSyncHold since the
// first flush that met it. Flushes come from construction, changed(), ack(),
// startOver() and the pacer's own timer, which is started only when a flush
// has to wait.
//
// Threading: every operation holds the pacer's lock for its whole length,
// the frame build and the send included. Lock order: the pacer's lock, then
// the terminal's (taken inside syncHeld() and frame()); a terminal reports
// changes with its own lock released. `send` runs under the pacer's lock, so
// one terminal's frames reach the app one at a time and in sequence order; it
// must not call back into the same pacer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/timer.h"
#include "engine/termhost/frame.h"

namespace norvo::termhost {

inline constexpr std::chrono::milliseconds kFrameInterval{16};
// Output that scrolls a screen a frame cannot be read, only seen to move,
// and every line it scrolls is built into a frame and decoded and kept by
// the app, most of them only to be pushed out of the history by the next
// frames. Spaced further, frames carry at most the history's length each,
// and the lines scrolled out of it in between are never built.
inline constexpr std::chrono::milliseconds kFloodInterval{50};
inline constexpr std::chrono::milliseconds kSyncHold{150};
inline constexpr std::uint64_t kMaxUnacked = 2;

// The clock and one-shot timers a pacer runs on. The system one uses the
// monotonic clock and base::Timer; tests drive a manual one.
class PacerClock {
 public:
  // A pending one-shot timer. Destroying it cancels it and, when its callback
  // is running on another thread, waits for that callback to return.
  class Timer {
   public:
    virtual ~Timer() = default;
  };

  virtual ~PacerClock() = default;
  virtual base::Clock::time_point now() = 0;
  // Runs fn once, `delay` from now.
  virtual std::unique_ptr<Timer> after(base::Clock::duration delay, std::function<void()> fn) = 0;

  // The process's monotonic clock and timer thread.
  static std::shared_ptr<PacerClock> system();
};

// What the pacer needs of the host terminal. Both calls take the terminal's
// own lock.
class PacedTerminal {
 public:
  virtual ~PacedTerminal() = default;
  // Whether the program holds synchronized output.
  virtual bool syncHeld() = 0;
  // Builds the next frame against `sync`, changing it in place (buildFrame).
  virtual BuiltFrame frame(Sync& sync) = 0;
};

class Pacer {
 public:
  using Send = std::function<void(EncodedFrame frame)>;

  // Starts pacing and flushes at once, so the start-over frame goes out
  // immediately unless synchronized output holds it.
  Pacer(std::shared_ptr<PacedTerminal> terminal, std::uint64_t terminalId, Send send,
        std::shared_ptr<PacerClock> clock = PacerClock::system());
  // Stops the pacer.
  ~Pacer();
  Pacer(const Pacer&) = delete;
  Pacer& operator=(const Pacer&) = delete;

  // The terminal's screen or state may have changed.
  void changed();
  // The app has applied frame `seq`. Numbers above the last acknowledged one
  // and not above the last sent one count; any other number is ignored.
  void ack(std::uint64_t seq);
  // The app dropped its copy: the next frame is a start-over frame with
  // sequence number 1.
  void startOver();
  // Stops for good: no frame is sent after this returns, not even by a timer
  // that was already running.
  void stop();

 private:
  void flush();
  void flushAfter(base::Clock::duration delay);
  void timerFired();

  // Guards everything below, the sync record included.
  std::mutex mu_;
  const std::shared_ptr<PacedTerminal> terminal_;
  const std::uint64_t id_;
  const Send send_;
  const std::shared_ptr<PacerClock> clock_;
  Sync sync_;
  // Something may have changed since the last frame (or history is due).
  bool dirty_ = true;
  // The timer will flush again; flushes until then do nothing.
  bool scheduled_ = false;
  bool stopped_ = false;
  std::optional<base::Clock::time_point> lastFrame_;
  // The last frame scrolled a whole screen.
  bool flooded_ = false;
  // When a flush first found synchronized output held; empty when not held.
  std::optional<base::Clock::time_point> heldSince_;
  std::unique_ptr<PacerClock::Timer> timer_;
};

}  // namespace norvo::termhost
