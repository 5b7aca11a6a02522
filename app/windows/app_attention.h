// The attention tracker's slots as the app fills them: what the windows show,
// every terminal of the windows, the host book's rules, where a shell runs,
// and how a kept shell elsewhere opens.
#pragma once

#include "attention/attention.h"

namespace norvo::app_windows {

class MacContext;
class MacWindows;

// The text of a shell's place when it runs on this computer.
inline constexpr const char* kThisComputer = "This computer";
// The host of a command run on this computer, as the history names it.
inline constexpr const char* kThisComputerInHistory = "this computer";

// Fills the slots of `tracker` that the app answers; `deliver`, `nameOf` and
// `leftToKeeper` keep theirs. Both must outlive the tracker's use.
void fillAttention(attention::Attention& tracker, MacContext& context, MacWindows& windows);

}  // namespace norvo::app_windows
