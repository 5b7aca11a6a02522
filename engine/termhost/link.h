// Links: what carries a program's output in and the user's input out.
//
// A terminal host binds one Link to one emulator. A link is a connection to
// a keeper (which keeps the shell and replays its recent output), a telnet
// connection or a plain shell over SSH (neither keeps anything). A link that
// keeps no output calls Events::replayEnd before anything else; a keeper
// link calls it after the replayed output. Links that several clients can
// share (keeper connections) are also Joinable; the host finds that out at
// run time.
//
// Threading: readEvents runs on the host's reader task and calls the events
// one at a time, in order, on that task. input, resize and the other calls
// come from other tasks; close and hangup may come from any task and make a
// readEvents in progress return.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/keeper/records.h"

namespace norvo::termhost {

// What a link delivers while it runs. output, replayEnd and exit are always
// set by the host; a link skips the others when they are not set.
struct Events {
  std::function<void(std::string_view bytes)> output;
  std::function<void()> replayEnd;
  std::function<void(const keeper::Exit&)> exit;
  std::function<void(const keeper::Info&)> info;
  std::function<void(std::int64_t columns, std::int64_t rows)> size;
  std::function<void(const keeper::Present&)> present;
  // A keeper's drawing of its screen as it is now, sent before the replay
  // of that screen: escape sequences for a fresh terminal of that size.
  std::function<void(std::int64_t columns, std::int64_t rows, std::string_view drawing)> screen;
};

class Link {
 public:
  virtual ~Link() = default;

  // Drops the connection and leaves the shell running.
  virtual void close() = 0;
  // Ends the shell for good, in the name of who (a link without a kept shell
  // just closes).
  virtual void hangup(const keeper::Who& who) = 0;
  // Sends bytes to the program.
  [[nodiscard]] virtual base::Status input(std::string_view bytes) = 0;
  // Sends bytes to the program only when that needs no waiting at all;
  // false, with nothing sent, otherwise. Links that cannot tell say false.
  [[nodiscard]] virtual base::Result<bool> tryInput(std::string_view bytes) {
    (void)bytes;
    return false;
  }
  // Blocks, delivering events until the link ends; says why it ended.
  virtual base::Error readEvents(const Events& events) = 0;
  // Tells the program's side the size.
  [[nodiscard]] virtual base::Status resize(std::int64_t columns, std::int64_t rows) = 0;
  // Stores the shell's remembered facts with the shell; a link without such
  // a store ignores it.
  [[nodiscard]] virtual base::Status setMeta(const keeper::Meta& meta) = 0;
};

// A link to a shell that several clients can share.
class Joinable {
 public:
  virtual ~Joinable() = default;

  // Tells the keeper this client is in front for `duration` (0 clears it).
  [[nodiscard]] virtual base::Status front(std::chrono::milliseconds duration) = 0;
  // Tells the keeper which client this is.
  [[nodiscard]] virtual base::Status sayWho(const keeper::Who& who) = 0;
  // Asks to become the holder of the shell.
  [[nodiscard]] virtual base::Status take() = 0;
};

// What a link reports when a terminal is attached to it.
struct LinkInfo {
  std::int64_t pid = 0;      // the program's process id
  std::int64_t columns = 0;  // the shell's size
  std::int64_t rows = 0;
  keeper::Meta meta;
  bool exited = false;  // the program has already ended
  bool push = false;    // the keeper can send push notices
  // The keeper's drawing of its screen when it came with the greeting: the
  // host shows it from the start (see Events::screen).
  struct Screen {
    std::int64_t columns = 0;
    std::int64_t rows = 0;
    std::string drawing;
  };
  std::optional<Screen> screen;
};

// The link info of a keeper connection, from its greeting.
LinkInfo keeperInfo(const keeper::Hello& hello);

}  // namespace norvo::termhost
