// C0 control characters.
#include "engine/term/detail/emulator.h"

namespace norvo::term::detail {

void Emulator::execute(uint8_t c) {
  switch (c) {
    case 0x07:  // BEL; a pending wrap stays
      ++bells;
      if (onBell) onBell();
      break;
    case 0x08:  // BS; right after the last column only the pending wrap goes
      if (wrapNext)
        wrapNext = false;
      else if (cx > 0)
        --cx;
      break;
    case 0x09:  // HT
      tabForward(1);
      wrapNext = false;
      break;
    case 0x0A:  // LF
    case 0x0B:  // VT
    case 0x0C:  // FF
      lineFeed();
      if (newlineMode) cx = 0;
      break;
    case 0x0D:  // CR
      cx = 0;
      wrapNext = false;
      break;
    case 0x0E:  // SO: G1 in use
      gl = 1;
      break;
    case 0x0F:  // SI: G0 in use
      gl = 0;
      break;
    default:
      break;
  }
}

}  // namespace norvo::term::detail
