// Output triggers, matched line by line at each line feed.
#include "engine/term/detail/emulator.h"

namespace norvo::term::detail {

void Emulator::checkTriggers(int64_t) {
  // Matching is not wired in yet; an empty trigger list costs nothing here.
}

}  // namespace norvo::term::detail
