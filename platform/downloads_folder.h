// This computer's Downloads folder, as the core's start message and the
// files pane name it.
#pragma once

#include <string>

namespace norvo::platform {

// "Downloads" in the demo "home" in demo mode, else in the user's home
// folder. The folder is not made.
std::string downloadsFolder();

}  // namespace norvo::platform
