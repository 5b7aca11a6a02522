// The prefix that recreates this terminal's modes in a fresh one.
#include "engine/term/detail/emulator.h"
#include "engine/term/detail/osc.h"

namespace norvo::term {

std::string Terminal::modeSequences() const {
  std::string out;
  // Modes come first; the OSC state (title, directories, status, running
  // commands) closes the prefix.
  detail::oscSequences(*emu_, out);
  return out;
}

}  // namespace norvo::term
