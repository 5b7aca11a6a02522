// The prefix that recreates this terminal's modes in a fresh one.
#include "engine/term/detail/emulator.h"

namespace norvo::term {

std::string Terminal::modeSequences() const { return {}; }

}  // namespace norvo::term
