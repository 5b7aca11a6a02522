// The start-up's stages with their times, for the start-up benchmark: when
// NORVO_START_TIMES names a file, each stage appends a line "<ms> <stage>",
// the milliseconds since the process began (the kernel's own start time of
// it, so the time before main() counts too; or, more finely than the
// kernel's ticks of 10 ms, since NORVO_START_CLOCK, the boot clock's
// milliseconds at the exec as its starter read them). Nothing is written
// otherwise.
#pragma once

#include <string_view>

namespace norvo::app_windows {

// Notes that `stage` was reached now.
void markStartStage(std::string_view stage);

}  // namespace norvo::app_windows
