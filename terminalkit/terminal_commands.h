// The commands a terminal holds, rebuilt from the prompt, output and end
// marks that a shell with shell integration leaves on its lines.
//
// Positions are in the model's line space: line 0 is the oldest kept history
// line, then the screen rows. They are line indices of the moment the list
// was built; a caller that keeps one across frames adds the model's
// historyBase to it and subtracts the then current one before asking again.
// The list itself is built by TerminalModel::commands().
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "terminalkit/records.h"

namespace norvo::terminalkit {

// A place in the model's lines, ordered by line, then column.
struct TerminalPosition {
  std::int64_t line = 0;
  std::int64_t column = 0;

  friend auto operator<=>(const TerminalPosition&, const TerminalPosition&) = default;
};

// One command rebuilt from the marks.
struct TerminalCommand {
  TerminalCommand() = default;
  explicit TerminalCommand(std::optional<std::int64_t> promptLine) : prompt(promptLine) {}

  std::optional<std::int64_t> prompt;          // the line whose mark starts the prompt
  std::optional<TerminalPosition> outputStart; // the first cell of the output
  std::optional<TerminalPosition> outputEnd;   // the first cell after the output
  std::string command;                         // the command text of the output mark
  std::optional<TerminalCommandEnd> end;       // the end record that closed the command

  // The line by which commands are ordered and searched.
  std::int64_t row() const {
    if (prompt) return *prompt;
    return outputStart ? outputStart->line : 0;
  }
  friend bool operator==(const TerminalCommand&, const TerminalCommand&) = default;
};

}  // namespace norvo::terminalkit

template <>
struct std::hash<norvo::terminalkit::TerminalPosition> {
  std::size_t operator()(const norvo::terminalkit::TerminalPosition& p) const {
    norvo::terminalkit::Hasher h;
    h.feed(static_cast<std::uint64_t>(p.line));
    h.feed(static_cast<std::uint64_t>(p.column));
    return h.value();
  }
};
