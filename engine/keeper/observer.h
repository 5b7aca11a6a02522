// What a keeper tells an outside observer, and what it lets one read.
//
// A keeper understands its terminal well enough to tell others what happens
// in it: an agent that starts waiting for the user or finishes, a shell
// command that finished, a desktop notification. The keeper program attaches
// an Observer (the push service, which notifies the user's devices) and gives
// it a read-only View of the keeper to decide whether and how to tell.
//
// Threading: notices are given while the keeper holds its main lock, inside
// the screen terminal's write. An Observer must take them without blocking
// and without calling back into the View on that thread (queue them and read
// the View from a task of its own). Every View operation is safe from any
// thread and takes the keeper's main lock itself.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/keeper/records.h"
#include "engine/term/status.h"

namespace norvo::keeper {

// Kinds of notice.
inline constexpr const char* kNoticeBlocked = "blocked";  // an agent waits for the user
inline constexpr const char* kNoticeDone = "done";        // an agent finished
inline constexpr const char* kNoticeCommand = "command";  // a shell command finished
inline constexpr const char* kNoticeNotify = "notify";    // the program sent a desktop notification

struct Notice {
  std::string kind;
  term::Status status;                     // the screen's status: status and notify notices
  std::string title;                       // notify notices
  std::string body;                        // notify notices
  std::string command;                     // command notices: the command line
  std::chrono::nanoseconds duration{0};    // command notices: how long it ran
  std::chrono::system_clock::time_point at;  // when the notice was made

  bool operator==(const Notice&) const = default;
};

class Observer {
 public:
  virtual ~Observer() = default;
  // Takes one notice; must not block (see the threading note above).
  virtual void notice(const Notice& notice) = 0;
};

// A read-only view of one keeper, valid for the keeper's life.
class View {
 public:
  virtual ~View() = default;
  // The keeper identifier.
  virtual std::string keeperId() const = 0;
  // Whether a connected client with a live in-front lease is one of
  // `owners` (any client when `owners` is empty).
  virtual bool looking(const std::vector<std::string>& owners, std::chrono::system_clock::time_point now) const = 0;
  // The name of the program in front of the shell, read afresh; empty when unknown.
  virtual std::string program() const = 0;
  // Who started the shell.
  virtual std::optional<Who> startedBy() const = 0;
  // The screen terminal's current agent status.
  virtual term::Status status() const = 0;
  // The shell's title as the client set it.
  virtual std::string title() const = 0;
};

// Makes a keeper's observer from its view; the keeper program passes the
// push service's. Called once, while the keeper starts.
using Observe = std::function<std::unique_ptr<Observer>(View& view)>;

}  // namespace norvo::keeper
