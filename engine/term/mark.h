// Shell-integration records: the prompt mark a line carries, how a command
// ended, and what the emulator reports when a shell command finishes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace norvo::term {

// How a command ended, recorded on the line the cursor was on at its end.
struct CommandEnd {
  int64_t column = 0;  // cursor column when the command ended
  int64_t exitCode = 0;
  bool hasExitCode = false;
  std::chrono::nanoseconds duration{0};
  bool hasDuration = false;

  bool operator==(const CommandEnd&) const = default;
};

// The mark of a prompt or command that starts on a line. Lines share marks
// (a history copy keeps the same one); a new mark on a line starts from a
// copy of the line's existing mark.
struct Mark {
  bool prompt = false;
  bool output = false;
  int64_t outputColumn = 0;
  std::string command;
  std::optional<CommandEnd> end;
  std::string directory;

  bool operator==(const Mark&) const = default;
};

// A shell command ended: its command line and the members of CommandEnd.
struct CommandFinished {
  std::string command;
  int64_t column = 0;
  int64_t exitCode = 0;
  bool hasExitCode = false;
  std::chrono::nanoseconds duration{0};
  bool hasDuration = false;

  bool operator==(const CommandFinished&) const = default;
};

}  // namespace norvo::term
