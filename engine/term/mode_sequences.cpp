// The prefix that recreates this terminal's modes in a fresh one.
//
// Only state that later output cannot bring back is written: modes, the
// cursor style, the keyboard flag stacks and, through the OSC part, the
// title, directories, agent status and running commands. The cursor, the
// region, the pen, the character sets and the screens come back with the
// kept output that follows the prefix.
#include "engine/term/detail/emulator.h"

#include <fmt/format.h>

#include "engine/term/detail/osc.h"

namespace norvo::term {
namespace {

void setPrivate(std::string& out, int mode) { fmt::format_to(std::back_inserter(out), "\x1b[?{}h", mode); }
void resetPrivate(std::string& out, int mode) { fmt::format_to(std::back_inserter(out), "\x1b[?{}l", mode); }

void pushFlags(std::string& out, const std::vector<int64_t>& stack) {
  for (int64_t f : stack) fmt::format_to(std::back_inserter(out), "\x1b[>{}u", f);
}

void modes(const detail::Emulator& e, std::string& out) {
  if (e.cursorKeysApp) setPrivate(out, 1);
  if (e.keypadApp) out += "\x1b=";
  if (!e.autowrap) resetPrivate(out, 7);
  if (e.insertMode) out += "\x1b[4h";
  if (e.newlineMode) out += "\x1b[20h";
  if (e.cursorHidden) resetPrivate(out, 25);
  if (e.cursorShape != kCursorBlock || e.cursorBlink)
    fmt::format_to(std::back_inserter(out), "\x1b[{} q", cursorStyleParam(e.cursorShape, e.cursorBlink));
  if (e.bracketedPaste) setPrivate(out, 2004);
  if (e.focusEvents) setPrivate(out, 1004);
  if (const int mode = mouseTrackingMode(e.mouse)) setPrivate(out, mode);
  if (e.mouseSGR) setPrivate(out, 1006);
}

// Each screen's stack is pushed while that screen is active. Mode 1047
// switches without clearing or saving anything, and stays set when the
// program was on the alternate screen.
void keyboardStacks(const detail::Emulator& e, std::string& out) {
  pushFlags(out, e.keyboardMain);
  if (e.keyboardAlt.empty() && !e.alt) return;
  setPrivate(out, 1047);
  pushFlags(out, e.keyboardAlt);
  if (!e.alt) resetPrivate(out, 1047);
}

}  // namespace

std::string Terminal::modeSequences() const {
  std::string out;
  modes(*emu_, out);
  keyboardStacks(*emu_, out);
  // The OSC state (title, directories, status, running commands) closes the
  // prefix.
  detail::oscSequences(*emu_, out);
  return out;
}

}  // namespace norvo::term
