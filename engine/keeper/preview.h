// The preview a keeper publishes in its description: the last lines of text
// on its screen, so a listing can show what a kept shell looks like without
// connecting to it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "engine/term/terminal.h"

namespace norvo::keeper {

// How many lines the preview holds.
inline constexpr std::size_t kPreviewLines = 4;
// How often the keeper looks whether its screen changed.
inline constexpr std::chrono::seconds kPreviewEvery{2};

// The last `count` lines of the visible screen, top line first, each without
// trailing blanks. Empty lines below the last text are left out; empty lines
// between texts count.
std::vector<std::string> lastLines(const term::Terminal& terminal, std::size_t count);

}  // namespace norvo::keeper
