// The modes terminal, made at its first output and fed on a thread of its own.
//
// Every byte a keeper keeps passes through two emulators: the screen
// terminal as it arrives, and the modes terminal once it is cut from the
// kept output. Feeding the second on its own thread lets a busy program's
// output go through both at the speed of one. Writes and resizes are queued
// in order and applied by the feeder; modeSequences() first waits until the
// feeder has applied everything queued before it, so a replay always sees
// the state at its cut.
//
// Most kept shells never write enough for anything to be cut, so neither
// the terminal nor the feeder exists until the first write: until then the
// modes are a fresh terminal's, which need no prefix. The feeder ends once
// it has had nothing to do for kLinger, and lets the terminal go, keeping
// only its mode sequences; the next write makes a terminal from them and
// starts another feeder. A keeper gone quiet so keeps one emulator, the
// screen terminal, and no thread for this one. What the sequences cannot
// carry is a sequence cut in half at the end of the last write: the
// keeper's writes end where a replay starts (at an ESC or after a line
// feed) or where a trim cut, so only a mode, title or status sequence that
// straddles such a point is lost.
//
// Called under the keeper's main lock; the feeder takes only this object's
// lock, never the keeper's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/thread.h"
#include "engine/keeper/kept_output.h"
#include "engine/term/terminal.h"

namespace norvo::keeper::detail {

class AsyncModes : public ModesTerminal {
 public:
  explicit AsyncModes(term::Options options);
  ~AsyncModes() override;

  void resize(TermSize size) override;
  // Queues a copy of the bytes; waits while too much is queued already.
  void write(std::string_view bytes) override;
  std::string modeSequences() override;

  // Whether the terminal exists now (written to, and its feeder has not ended since).
  bool live() const;
  // Whether a feeder runs now.
  bool feeding() const;

  // Queued bytes above which write() waits for the feeder.
  static constexpr std::size_t kMaxQueued = std::size_t{4} << 20;
  // How long a feeder with nothing to do waits for more before it ends.
  static constexpr std::chrono::seconds kLinger{2};

 private:
  struct Step {
    std::string bytes;  // written when size is not set
    TermSize size;      // a resize when columns > 0
  };
  void feed();
  void apply(const Step& step);
  // Under mu_, with steps queued: makes sure a feeder will apply them, or
  // applies them here when the system refuses a thread.
  void startFeeder(std::unique_lock<std::mutex>& lock);

  term::Options options_;  // the terminal's, with its size until it is made
  std::string settled_;    // guarded by mu_: the modes of the terminal let go last
  // The feeder's, or whoever holds mu_ with nothing queued and no step in hand.
  std::unique_ptr<term::Terminal> term_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Step> steps_;   // guarded by mu_
  std::size_t queued_ = 0;   // guarded by mu_: bytes in steps_
  bool busy_ = false;        // guarded by mu_: a step is being applied outside the lock
  bool feeding_ = false;     // guarded by mu_: a feeder runs and will look at steps_ again
  bool done_ = false;        // guarded by mu_
  base::Thread feeder_;      // guarded by mu_; may have ended already
};

}  // namespace norvo::keeper::detail
