// Answers to the program's questions about the terminal: device
// attributes, status and cursor position reports, version and size.
#include "engine/term/detail/handlers.h"

#include <fmt/format.h>

namespace norvo::term::detail {
namespace {

// The cursor's row as the program counts it: from the region's top in
// origin mode.
std::string positionReport(const Emulator& e, std::string_view lead) {
  const int64_t row = e.originMode ? e.cy - e.top + 1 : e.cy + 1;
  return fmt::format("\x1b[{}{};{}R", lead, row, e.cx + 1);
}

}  // namespace

// A VT220-class terminal (62) with ANSI colour (22).
void primaryAttributes(Emulator& e, const Sequence& seq) {
  if (seq.rawParam(0) == 0) e.replyBytes("\x1b[?62;22c");
}

void secondaryAttributes(Emulator& e, const Sequence&) { e.replyBytes("\x1b[>1;10;0c"); }

void deviceStatus(Emulator& e, const Sequence& seq) {
  switch (seq.rawParam(0)) {
    case 5:
      e.replyBytes("\x1b[0n");
      break;
    case 6:
      e.replyBytes(positionReport(e, ""));
      break;
    default:
      break;
  }
}

void privateDeviceStatus(Emulator& e, const Sequence& seq) {
  if (seq.rawParam(0) == 6) e.replyBytes(positionReport(e, "?"));
}

void terminalVersion(Emulator& e, const Sequence&) {
  e.replyBytes(fmt::format("\x1bP>|{}\x1b\\", e.name.empty() ? "tovrel" : e.name));
}

// Only the size in characters is told; nothing about windows or pixels.
void windowReport(Emulator& e, const Sequence& seq) {
  if (seq.rawParam(0) == 18) e.replyBytes(fmt::format("\x1b[8;{};{}t", e.rows, e.cols));
}

}  // namespace norvo::term::detail
