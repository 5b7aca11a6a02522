// The modes terminal, fed on a thread of its own.
//
// Every byte a keeper keeps passes through two emulators: the screen
// terminal as it arrives, and the modes terminal once it is cut from the
// kept output. Feeding the second on its own thread lets a busy program's
// output go through both at the speed of one. Writes and resizes are queued
// in order and applied by the feeder; modeSequences() first waits until the
// feeder has applied everything queued before it, so a replay always sees
// the state at its cut.
//
// Called under the keeper's main lock; the feeder takes only this object's
// lock, never the keeper's.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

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

  // Queued bytes above which write() waits for the feeder.
  static constexpr std::size_t kMaxQueued = std::size_t{4} << 20;

 private:
  struct Step {
    std::string bytes;  // written when size is not set
    TermSize size;      // a resize when columns > 0
  };
  void feed();

  term::Terminal term_;  // the feeder's, or whoever holds mu_ with nothing queued
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Step> steps_;   // guarded by mu_
  std::size_t queued_ = 0;   // guarded by mu_: bytes in steps_
  bool busy_ = false;        // guarded by mu_: the feeder applies a step
  bool done_ = false;        // guarded by mu_
  std::thread feeder_;
};

}  // namespace norvo::keeper::detail
