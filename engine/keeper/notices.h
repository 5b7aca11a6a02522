// The keeper's screen terminal and the notices it gives rise to.
//
// The screen terminal is an emulator fed all of the program's output, with
// no history. Its status, command and notification callbacks become notices
// for the keeper's observer: a change of the agent's state to "blocked" or
// "done", a finished command that carries its duration, and every desktop
// notification. It answers nothing to the program and ignores clipboard
// writes, bells and triggers; the clients' own emulators handle those.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "engine/keeper/observer.h"
#include "engine/term/terminal.h"

namespace norvo::keeper {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// Same state and kind: the parts of a status that matter for notices and
// for the published description.
bool sameStatus(const term::Status& a, const term::Status& b);

// Turns the screen terminal's callbacks into notices. Every call runs under
// the keeper's main lock (inside the screen terminal's write).
class Notices {
 public:
  explicit Notices(WallClock now = [] { return std::chrono::system_clock::now(); });

  // The observer; none until the keeper program attaches one.
  void setObserver(Observer* observer) { observer_ = observer; }
  Observer* observer() const { return observer_; }

  // The screen's status is now `status`.
  void statusChanged(const term::Status& status);
  // A shell command finished; only one that carries its duration is told.
  void commandFinished(const term::CommandFinished& finished);
  // The program sent a desktop notification while the screen's status was `status`.
  void notified(std::string_view title, std::string_view body, const term::Status& status);

  // The last status the status callback saw.
  const term::Status& noticed() const { return noticed_; }
  const WallClock& now() const { return now_; }

 private:
  Observer* observer_ = nullptr;
  term::Status noticed_;
  WallClock now_;
};

// The options of a screen terminal of this size whose callbacks go to
// `notices`; `screenStatus` reads the screen's folded status.
term::Options screenOptions(int columns, int rows, Notices& notices, std::function<term::Status()> screenStatus);

// This machine's host name; empty when it cannot be read.
std::string hostName();

}  // namespace norvo::keeper
