// Tests only: a terminal's screen as plain text, a line to a row, for tests
// that wait on what a shell has printed.
#pragma once

#include <string>

#include "session/terminal_session.h"

namespace norvo::session::testing {

inline std::string screenText(const TerminalHandle& handle) {
  std::string text;
  for (const auto& line : handle.model().screen()) {
    for (const auto& run : line.runs) text += run.text;
    text += '\n';
  }
  return text;
}

}  // namespace norvo::session::testing
