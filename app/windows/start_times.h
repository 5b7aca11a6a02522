// The start-up's stages with their times, for the start-up benchmark: when
// NORVO_START_TIMES names a file, each stage appends a line "<ms> <stage>",
// the milliseconds since the process began (the kernel's own start time of
// it, so the time before main() counts too). Nothing is written otherwise.
#pragma once

#include <string_view>

namespace norvo::app_windows {

// Notes that `stage` was reached now.
void markStartStage(std::string_view stage);

}  // namespace norvo::app_windows
