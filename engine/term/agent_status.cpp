// Agent status records and the progress bar.
#include "engine/term/detail/emulator.h"

namespace norvo::term::detail {

void Emulator::clearStatus() {}

}  // namespace norvo::term::detail

namespace norvo::term {

Status Terminal::status() const { return {}; }
void Terminal::endActive() {}

}  // namespace norvo::term
